#include "cli/SendCommand.h"

#include "cli/Interruption.h"
#include "cli/PasswordFile.h"
#include "core/MessageText.h"
#include "core/Windows1252.h"
#include "input/RecentRecipients.h"
#include "session/Message.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QIODevice>

namespace kovasim {

namespace {

const QString placeholder = QStringLiteral("***");
// A password is a line of a few dozen bytes; a longer first line is no password, and a program that
// writes without end must not fill the memory.
constexpr qint64 passwordLineLimit = 4096;
// Far beyond any SMS; a text from standard input ends here rather than fill the memory.
constexpr qint64 messageInputLimit = 64 * 1024;

QString withNewline(const QString& text)
{
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

// Why the store gave no answer, on lines of their own.
QString storeSays(const QString& details)
{
    return details.isEmpty() ? QString() : QLatin1Char('\n') + details;
}

// Only the first line, and no more of it than a password can be: whatever follows is never read, so an
// endless writer on standard input costs nothing. The limit is the password's own, whichever line end
// follows it (LF, or CR LF from a Windows editor).
BoundedLine readPasswordLine(QIODevice& device)
{
    // Byte by byte: the C library's line reading, under QIODevice::readLine(), stops at a NUL.
    QByteArray line;
    char byte = 0;
    while (device.getChar(&byte) && byte != '\n') {
        if (line.size() > passwordLineLimit) // room for the CR of a CR LF
            return {BoundedLine::Outcome::TooLong, {}};
        line.append(byte);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > passwordLineLimit)
        return {BoundedLine::Outcome::TooLong, {}};
    if (!line.isValidUtf8())
        return {BoundedLine::Outcome::NotUtf8, {}};
    return {BoundedLine::Outcome::Read, QString::fromUtf8(line)};
}

// The origin of a password at the start of a sentence.
QString capitalised(const QString& origin)
{
    return origin.at(0).toUpper() + origin.mid(1);
}

// The gateway takes the password in its code page: a character outside it would go as "?", and the
// gateway would refuse a password it has never been given.
std::optional<Refusal> passwordRefusal(const QString& password, const QString& origin)
{
    // Taken further, a NUL byte would cut the password short or go on the wire where no password has one.
    if (password.contains(QChar(0)))
        return Refusal{SendExit::BadInput,
                       QStringLiteral("%1 enthält ein NUL-Zeichen (Byte 0), das in keinem Passwort steht. Es "
                                      "wurde nichts gesendet.")
                           .arg(capitalised(origin))};
    if (unsupportedCharacters(password).isEmpty())
        return std::nullopt;
    return Refusal{SendExit::BadInput,
                   QStringLiteral("%1 enthält Zeichen, die es im Zeichensatz des Gateways nicht gibt: Das "
                                  "Passwort käme verfälscht an. Es wurde nichts gesendet.")
                       .arg(capitalised(origin))};
}

SendExit exitFor(SendOutcome::Kind kind)
{
    switch (kind) {
    case SendOutcome::Kind::Sent:
        return SendExit::Sent;
    case SendOutcome::Kind::Refused:
        return SendExit::Refused;
    case SendOutcome::Kind::Unknown:
        return SendExit::Unknown;
    case SendOutcome::Kind::Failed:
        break;
    }
    return SendExit::NoConnection;
}

} // namespace

SendCommand::SendCommand(OptionsLocation options, QIODevice& in, QIODevice& out, QIODevice& err,
                         QObject* parent)
    : QObject(parent), m_in(in), m_out(out), m_err(err), m_optionsPath(shownPath(options)),
      m_settings(std::move(options))
{
    connect(&m_session, &SendSession::ended, this, &SendCommand::onSendEnded);
    connect(&m_session, &SendSession::stepChanged, this, [this](qint32 step) {
        if (step == SendSession::SmsSent)
            m_progress = Progress::SmsHandedOver;
        if (m_showProgress && !m_order.quiet &&
            (step == SendSession::LoginPending || step == SendSession::ConfirmPending ||
             step == SendSession::SmsPending))
            say(m_err, stepName(step) + QStringLiteral(" …"));
    });
    // Someone at a terminal sees why the end is slow in coming.
    connect(&m_settings, &Settings::waiting, this, [this](const QString& text) {
        if (m_showProgress && !m_order.quiet)
            say(m_err, text);
    });
    connect(&m_settings, &Settings::saveFinished, this, &SendCommand::onSaved);
}

void SendCommand::setGateway(const QString& host, quint16 port)
{
    m_session.setGateway(host, port);
    m_host = host;
}

// The one place where the command line's answer is given, or a refusal said before anything is sent; from
// here on the send's own steps end the command.
void SendCommand::start(const QStringList& arguments)
{
    const ParsedCommandLine parsed =
        parseCommandLine(arguments, {m_optionsPath, QCoreApplication::applicationVersion(), endOfInputKeys(),
                                     m_host, m_environment});
    if (const auto* answer = std::get_if<Answer>(&parsed)) {
        endAnswered(say(m_out, answer->text));
        return;
    }
    if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
        endRefused(*refusal);
        return;
    }
    m_order = std::get<CommandOrder>(parsed);
    if (const std::optional<Refusal> refusal = prepareSend()) {
        endRefused(*refusal);
        return;
    }
    if (m_order.dryRun) {
        endAnswered(m_order.quiet || printDryRun());
        return;
    }
    if (m_order.passwordSource != PasswordSource::Store) {
        send();
        return;
    }
    askStoreForPassword();
}

// Options.ini for what the command line left out, then the password and the message where a file or
// standard input holds them: every check of a Send click, in its order, before anything else happens.
std::optional<Refusal> SendCommand::prepareSend()
{
    const std::variant<SendOrder, Refusal> send = sendOrderFor(m_order, m_settings.stored(), m_optionsPath);
    if (const auto* refusal = std::get_if<Refusal>(&send))
        return *refusal;
    m_send = std::get<SendOrder>(send);
    if (std::optional<Refusal> refusal = takePassword())
        return refusal;
    if (!m_order.message) {
        if (std::optional<Refusal> refusal = readMessage())
            return refusal;
    }
    return messageRefusal(m_send.message, m_order);
}

// The password as the order says, from a file or standard input; nothing yet when it is the store's.
std::optional<Refusal> SendCommand::takePassword()
{
    switch (m_order.passwordSource) {
    case PasswordSource::Store:
        return std::nullopt;
    case PasswordSource::StandardInput:
        // A dry run leaves standard input alone, for the real run to read.
        if (m_order.dryRun)
            return std::nullopt;
        return acceptPasswordLine(readPasswordFromInput(),
                                  QStringLiteral("die erste Zeile der Standardeingabe"));
    case PasswordSource::File:
        break;
    }
    // A dry run checks the file too, so that a job can be tried before it runs unattended.
    const PasswordFile opened = openPasswordFile(m_order.passwordFile);
    if (!opened.file)
        return Refusal{SendExit::NoPassword, QStringLiteral("Kein Passwort: ") + opened.refusal};
    return acceptPasswordLine(readPasswordLine(*opened.file),
                              QStringLiteral("die erste Zeile der Passwortdatei „%1“")
                                  .arg(QDir::toNativeSeparators(m_order.passwordFile)));
}

// A password line that is too long, no UTF-8 or not to be sent as it is, is an input error; an empty
// one is no password. What is said names the problem, never the password or a character of it.
std::optional<Refusal> SendCommand::acceptPasswordLine(const BoundedLine& line, const QString& origin)
{
    if (line.outcome == BoundedLine::Outcome::TooLong)
        return Refusal{SendExit::BadInput,
                       QStringLiteral("%1 ist länger als %2 Bytes: Das ist kein Passwort.")
                           .arg(capitalised(origin))
                           .arg(passwordLineLimit)};
    if (line.outcome == BoundedLine::Outcome::NotUtf8)
        return Refusal{SendExit::BadInput,
                       QStringLiteral("%1 ist kein UTF-8-Text; das Passwort ließe sich so nicht richtig "
                                      "senden.")
                           .arg(capitalised(origin))};
    if (line.text.isEmpty())
        return Refusal{SendExit::NoPassword,
                       QStringLiteral("Kein Passwort: %1 ist leer.").arg(capitalised(origin))};
    if (std::optional<Refusal> refusal = passwordRefusal(line.text, origin))
        return refusal;
    m_send.password = line.text;
    return std::nullopt;
}

// The text from standard input, where the command line gave none.
std::optional<Refusal> SendCommand::readMessage()
{
    if (m_inputFromTerminal)
        say(m_err, QStringLiteral("Text der SMS, Ende mit %1 am Anfang einer Zeile:").arg(endOfInputKeys()));
    // A pipe gives what it holds at the moment; read on to its end or past the bound.
    QByteArray input;
    for (QByteArray piece; input.size() <= messageInputLimit; input += piece) {
        piece = m_in.read(messageInputLimit + 1 - input.size());
        if (piece.isEmpty())
            break;
    }
    if (input.size() > messageInputLimit)
        return Refusal{SendExit::BadInput,
                       QStringLiteral("Der Text auf der Standardeingabe ist länger als %1 Bytes.")
                           .arg(messageInputLimit)};
    m_send.message = composedMessage(QString::fromUtf8(input));
    return std::nullopt;
}

// Typed at a terminal, the line is not shown; the prompt says what is read, where a bare wait would look
// like a hang.
BoundedLine SendCommand::readPasswordFromInput()
{
    if (m_inputFromTerminal) {
        const BoundedLine typed = readHiddenLine(
            QStringLiteral("Passwort (erste Zeile der Standardeingabe, wird nicht angezeigt): "),
            passwordLineLimit);
        if (typed.outcome != BoundedLine::Outcome::Failed)
            return typed;
    }
    return readPasswordLine(m_in);
}

// What would go out: first for a person (the recipient, the text as it will arrive, its length as the
// gateway counts it, what would arrive as "?"), then the three requests as they would go on the wire, with
// "***" standing for the password and for the cookie the gateway would give (percent-encoded where they
// stand in an address: "%2A%2A%2A").
bool SendCommand::printDryRun()
{
    SendOrder shown = m_send;
    shown.password = placeholder;
    const QByteArray host = toWindows1252(m_host);
    const QByteArray cookie = toWindows1252(placeholder);
    const QByteArray requests = buildLoginRequest(shown, host) + buildConfirmRequest(shown, host, cookie) +
                                buildSendRequest(shown, host, cookie);
    QString summary = QStringLiteral("Empfänger: %1\nLogin: %2\n")
                          .arg(recipientEntry(shown.prefix, shown.number), shown.login);
    if (!m_order.proxyHost.isEmpty())
        summary += QStringLiteral("Über den Proxy: %1:%2\n").arg(m_order.proxyHost).arg(m_order.proxyPort);
    summary += QStringLiteral("Text, wie er ankommt:\n");
    const QStringList arriving = fromWindows1252(messageBytes(shown.message)).split(QLatin1Char('\r'));
    if (arriving.size() <= 1)
        summary += QStringLiteral("  (leer)\n");
    for (const QString& line : arriving.mid(0, arriving.size() - 1))
        summary += QStringLiteral("  ") + line + QLatin1Char('\n');
    const int length = messageLength(shown.message);
    summary +=
        QStringLiteral("Länge: %1/%2 Zeichen%3\n")
            .arg(length)
            .arg(gatewayMessageLimit)
            .arg(length > gatewayMessageLimit
                     ? QStringLiteral(" (das Gateway kann einen längeren Text kürzen oder die SMS ablehnen)")
                     : QString());
    if (!unsupportedCharacters(shown.message).isEmpty())
        summary += unsupportedCharactersMessage(shown.message, Isolation::Plain) + QLatin1Char('\n');
    summary += QStringLiteral(
        "\nDie drei Anfragen, mit „***“ für Passwort und Cookie (in Adressen als „%2A%2A%2A“ kodiert):\n\n");
    // One write: a reader that stops early (head, grep -q) gets all of it or nothing.
    const QByteArray all = summary.toUtf8() + requests;
    return m_out.write(all) == all.size();
}

// A question of this command's own: its answer reaches nothing else.
void SendCommand::askStoreForPassword()
{
    auto* job = new PasswordJob(PasswordJob::Kind::Read, usernameAsStored(m_send.login), this);
    connect(job, &PasswordJob::finished, this, [this](PasswordJob* answered) { onStoreAnswered(*answered); });
    job->start();
}

void SendCommand::onStoreAnswered(const PasswordJob& job)
{
    if (const std::optional<Refusal> refusal = takeStoredPassword(job)) {
        endRefused(*refusal);
        return;
    }
    send();
}

// The store's answer, or none from it: at a terminal the user can still type the password; a job without
// one learns which of the two is missing and how to give the password instead.
std::optional<Refusal> SendCommand::takeStoredPassword(const PasswordJob& job)
{
    if (job.result() == PasswordJob::Result::Found && !job.password().isEmpty()) {
        if (std::optional<Refusal> refusal =
                passwordRefusal(job.password(), QStringLiteral("das Passwort im Passwortspeicher")))
            return refusal;
        m_send.password = job.password();
        return std::nullopt;
    }
    if (m_inputFromTerminal) {
        // Nothing else runs meanwhile, and the terminal's Ctrl+C has to reach this thread's wait.
        const BoundedLine typed = readHiddenLine(
            QStringLiteral("Passwort für %1: ").arg(usernameAsStored(m_send.login)), passwordLineLimit);
        if (typed.outcome != BoundedLine::Outcome::Failed)
            return acceptPasswordLine(typed, QStringLiteral("die eingegebene Zeile"));
    }
    if (job.result() == PasswordJob::Result::NoStore)
        return Refusal{SendExit::NoPassword,
                       QStringLiteral("Kein Passwort: kein Passwortspeicher des Systems erreichbar (ohne "
                                      "Anmeldesitzung, etwa unter cron, gibt es keinen). Geben Sie das "
                                      "Passwort mit --password-file DATEI oder --password-stdin an.") +
                           storeSays(job.details())};
    if (job.result() == PasswordJob::Result::Refused)
        return Refusal{SendExit::NoPassword,
                       QStringLiteral("Kein Passwort: Der Passwortspeicher des Systems hat die Anfrage nach "
                                      "dem Passwort nicht beantwortet. Geben Sie das Passwort mit "
                                      "--password-file DATEI oder --password-stdin an.") +
                           storeSays(job.details())};
    return Refusal{SendExit::NoPassword,
                   QStringLiteral("Kein Passwort: Der Passwortspeicher des Systems hat keines für den Login "
                                  "%1. Geben Sie es mit --password-file DATEI oder --password-stdin an.")
                       .arg(usernameAsStored(m_send.login))};
}

// From here on an interruption (Ctrl+C, a kill, a closed terminal) is told what became of the SMS; before,
// nothing has happened that it could leave half done.
void SendCommand::send()
{
    m_interruption = new Interruption(this);
    connect(m_interruption, &Interruption::interrupted, this, &SendCommand::onInterrupted);
    if (!m_order.proxyHost.isEmpty())
        m_session.setProxy(m_order.proxyHost, m_order.proxyPort);
    m_session.start(m_send);
}

// Said before the program ends as the signal would end it: what became of the SMS, and of Options.ini,
// which a save changes in one step or not at all.
void SendCommand::onInterrupted(int signal)
{
    QString said;
    switch (m_progress) {
    case Progress::Preparing:
        said = QStringLiteral("Abgebrochen: Die SMS wurde nicht gesendet.");
        break;
    case Progress::SmsHandedOver:
        said =
            QStringLiteral("Abgebrochen: Ob die SMS gesendet wurde, ist nicht bekannt. Prüfen Sie beim "
                           "Empfänger, ob sie angekommen ist, bevor Sie sie noch einmal senden. Gespeichert "
                           "wurde nichts.");
        break;
    case Progress::Saving:
        said = QStringLiteral("Abgebrochen: Die SMS wurde gesendet, aber Options.ini blieb unverändert; der "
                              "Empfänger steht nicht in der Liste der letzten Empfänger.");
        break;
    }
    say(m_err, said);
    endAsInterrupted(signal);
}

// The outcome is out, and flushed, before anything is saved: a save that hangs must not hide it.
void SendCommand::onSendEnded(const SendOutcome& outcome)
{
    const SendExit status = exitFor(outcome.kind);
    if (status != SendExit::Sent) {
        say(m_err, displayText(outcomeText(outcome)));
        end(status);
        return;
    }
    if (!m_order.quiet)
        say(m_out, outcomeText(outcome));
    m_progress = Progress::Saving;
    saveAfterSend();
}

// As the window does after a send, in the file at once, since this program keeps no list of its own; the
// password too when asked to. The login in the file stays: this command may have sent under another.
void SendCommand::saveAfterSend()
{
    const QString entry = recipientEntry(m_send.prefix, m_send.number);
    Settings::Changes changes;
    changes.recipients = [entry](const QStringList& recipients) {
        return rememberedRecipients(recipients, entry);
    };
    if (m_order.savePassword)
        changes.password = Settings::PasswordToSave{m_send.login, m_send.password, true};
    m_settings.save(changes);
}

// The SMS is sent all the same; what could not be kept is said, and the status stays the send's.
void SendCommand::onSaved(const Settings::SaveResult& result)
{
    if (result.passwordNotStored)
        say(m_err, passwordNotStoredText(*result.passwordNotStored) + storeSays(result.passwordDetails));
    if (result.fileFailure)
        say(m_err, withFullStop(result.fileFailure->text()));
    end(SendExit::Sent);
}

void SendCommand::endRefused(const Refusal& refusal)
{
    say(m_err, refusal.text);
    end(refusal.status);
}

// Everything is said: a signal from here on finds what the caller had set for it, and nothing false is said.
void SendCommand::end(SendExit status)
{
    delete m_interruption;
    emit finished(static_cast<int>(status));
}

bool SendCommand::say(QIODevice& stream, const QString& text)
{
    const QByteArray bytes = withNewline(text).toUtf8();
    bool written = stream.write(bytes) == bytes.size();
    // A file opened on the C library's stream holds what it is given until flushed.
    if (auto* file = qobject_cast<QFileDevice*>(&stream))
        written = file->flush() && written;
    return written;
}

// An answer that could not be written (a full disk, a closed pipe) must not end as a success.
void SendCommand::endAnswered(bool written)
{
    if (written) {
        end(SendExit::Sent);
        return;
    }
    say(m_err, QStringLiteral("Die Ausgabe konnte nicht geschrieben werden."));
    end(SendExit::BadInput);
}

} // namespace kovasim
