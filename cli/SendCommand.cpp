#include "cli/SendCommand.h"

#include "core/Display.h"
#include "core/Windows1252.h"
#include "input/InputChecks.h"
#include "input/RecentRecipients.h"
#include "session/Message.h"
#include "settings/IniFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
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

const QString helpText = QStringLiteral(
    "Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]\n"
    "\n"
    "Sendet eine SMS über das Kovasim-Gateway, wie Kovasim SMS es mit einem Klick auf Send tut: mit\n"
    "denselben Prüfungen, denselben Anfragen und demselben Login aus Options.ini.\n"
    "\n"
    "NUMMER ist die Nummer des Empfängers ohne Vorwahl. Der Text sind die Wörter nach NUMMER, mit\n"
    "Leerzeichen verbunden, auch solche, die wie Optionen aussehen: Optionen stehen vor NUMMER (oder vor\n"
    "--). Ohne TEXT wird er von der Standardeingabe gelesen (UTF-8, Zeile für Zeile).\n"
    "\n"
    "Optionen:\n"
    "  --login NUMMER      Login (Ihre Handynummer); sonst der Login aus Options.ini.\n"
    "  --prefix VORWAHL    Vorwahl des Empfängers, z.B. 0650 oder 0043650; sonst die Vorwahl des\n"
    "                      letzten Empfängers mit dieser Nummer.\n"
    "  --password-stdin    Das Passwort aus der ersten Zeile der Standardeingabe lesen (der Text\n"
    "                      kommt dann als Argument). Sonst kommt es aus dem Passwortspeicher des\n"
    "                      Systems, wo Kovasim SMS es ablegt.\n"
    "  --save-password     Ein mit --password-stdin gelesenes Passwort nach dem Senden im\n"
    "                      Passwortspeicher ablegen.\n"
    "  --replace-unsupported\n"
    "                      Zeichen, die es im Zeichensatz des Gateways nicht gibt, als „?“ senden;\n"
    "                      ohne diese Option wird ein Text mit solchen Zeichen nicht gesendet.\n"
    "  --dry-run           Nichts senden, nur die drei Anfragen zeigen (Passwort und Cookie als ***)\n"
    "                      und die Länge, wie das Gateway sie zählt.\n"
    "  -h, --help          Diese Hilfe.\n"
    "  --version           Die Version.\n"
    "\n"
    "Das Passwort wird nie als Argument oder aus einer Umgebungsvariablen genommen.\n"
    "\n"
    "Rückgabewert:\n"
    "  0  gesendet\n"
    "  1  das Gateway hat die SMS abgelehnt\n"
    "  2  falsche Eingabe oder falscher Aufruf\n"
    "  3  nicht gesendet: keine Verbindung, Zeitüberschreitung oder ein anderer Fehler der Verbindung\n"
    "  4  kein Passwort vorhanden\n"
    "  5  unbekannt, ob gesendet: die Verbindung endete nach dem Senden und vor der Antwort; prüfen Sie\n"
    "     das, bevor Sie noch einmal senden\n");

const QString usageHint =
    QStringLiteral("Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]; mehr mit --help.");

QString withNewline(const QString& text)
{
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

// The prefix of the most recent recipient with this number, as a choice in the window's list gives it.
QString prefixFromRecentRecipients(const QStringList& recipients, const QString& number)
{
    for (const QString& entry : recipients) {
        const RecipientFields fields = splitRecipient(entry);
        if (fields.number == number)
            return fields.prefix;
    }
    return QString();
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

SendCommand::SendCommand(QIODevice& in, QIODevice& out, QIODevice& err, QObject* parent)
    : QObject(parent), m_in(in), m_out(out), m_err(err)
{
    connect(&m_session, &SendSession::ended, this, &SendCommand::onSendEnded);
    connect(&m_session, &SendSession::stepChanged, this, [this](qint32 step) {
        if (m_showProgress && (step == SendSession::LoginPending || step == SendSession::ConfirmPending ||
                               step == SendSession::SmsPending))
            say(m_err, stepName(step) + QStringLiteral(" …"));
    });
    connect(&m_settings, &Settings::saved, this, [this] { savePasswordAndEnd(); });
    connect(&m_settings, &Settings::saveFailed, this, [this](const QString& message) {
        // The SMS is sent all the same; the list just misses this recipient.
        say(m_err, withFullStop(message));
        savePasswordAndEnd();
    });
    connect(&m_settings.passwordStore(), &PasswordStore::readFinished, this,
            [this](PasswordStore::Result result, const QString& password) {
                if (result != PasswordStore::Result::Found || password.isEmpty()) {
                    say(m_err,
                        QStringLiteral("Kein Passwort: der Passwortspeicher des Systems hat keines für "
                                       "diesen Login. Geben Sie es mit --password-stdin an."));
                    end(SendExit::NoPassword);
                    return;
                }
                m_order.send.password = password;
                send();
            });
    connect(&m_settings.passwordStore(), &PasswordStore::writeFinished, this,
            [this](PasswordStore::Result result) {
                if (result != PasswordStore::Result::Stored)
                    say(m_err, QStringLiteral(
                                   "Das Passwort konnte nicht gespeichert werden: der Passwortspeicher des "
                                   "Systems hat es nicht angenommen."));
                end(SendExit::Sent);
            });
}

void SendCommand::setGateway(const QString& host, quint16 port)
{
    m_session.setGateway(host, port);
    m_host = host;
}

void SendCommand::start(const QStringList& arguments)
{
    const std::optional<Order> order = readOrder(arguments);
    if (!order)
        return;
    m_order = *order;
    if (m_order.dryRun) {
        printDryRun();
        end(SendExit::Sent);
        return;
    }
    if (m_order.passwordFromInput) {
        send();
        return;
    }
    askStoreForPassword();
}

// The command line, the settings file and standard input make the order; every check of a Send click
// runs here, in its order, before anything else happens. Nothing on failure: the command has ended.
std::optional<SendCommand::Order> SendCommand::readOrder(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Words of the message may look like options ("-5 Grad", "-h"): everything after the number is text.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption login(QStringLiteral("login"), QString(), QStringLiteral("NUMMER"));
    const QCommandLineOption prefix(QStringLiteral("prefix"), QString(), QStringLiteral("VORWAHL"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"));
    const QCommandLineOption savePassword(QStringLiteral("save-password"));
    const QCommandLineOption replaceUnsupported(QStringLiteral("replace-unsupported"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions(
        {login, prefix, passwordStdin, savePassword, replaceUnsupported, dryRun, help, version});

    const auto refuse = [this](const QString& message) {
        say(m_err, message);
        end(SendExit::BadInput);
        return std::nullopt;
    };
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        return refuse((unknown.isEmpty() ? QStringLiteral("Falscher Aufruf.")
                                         : QStringLiteral("Unbekannte Option: %1%2.")
                                               .arg(unknown.first().size() == 1 ? QStringLiteral("-")
                                                                                : QStringLiteral("--"),
                                                    unknown.first())) +
                      QLatin1Char('\n') + usageHint);
    }
    if (parser.isSet(help)) {
        say(m_out, helpText);
        end(SendExit::Sent);
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        say(m_out, QStringLiteral("kovasim-send %1").arg(QCoreApplication::applicationVersion()));
        end(SendExit::Sent);
        return std::nullopt;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return refuse(QStringLiteral("Keine Nummer des Empfängers angegeben.\n") + usageHint);
    if (parser.isSet(savePassword) && !parser.isSet(passwordStdin))
        return refuse(
            QStringLiteral("--save-password gilt nur für ein mit --password-stdin gelesenes Passwort."));
    if (parser.isSet(passwordStdin) && positional.size() < 2)
        return refuse(QStringLiteral("Mit --password-stdin kommt der Text als Argument, nicht von der "
                                     "Standardeingabe."));

    Order order;
    const StoredOptions stored = parseOptions(IniFile(m_settings.path()).load());
    SendOrder& send = order.send;
    send.login = parser.isSet(login) ? parser.value(login) : stored.username;
    send.number = positional.takeFirst();
    send.prefix = parser.isSet(prefix) ? parser.value(prefix)
                                       : prefixFromRecentRecipients(stored.recipients, send.number);
    order.passwordFromInput = parser.isSet(passwordStdin);
    order.savePassword = parser.isSet(savePassword);
    order.dryRun = parser.isSet(dryRun);

    // The password is not known yet; it cannot fail the checks that come before it.
    const SendInputCheck check = checkSendInput(send.login, placeholder, send.prefix, send.number);
    if (check.refusal)
        return refuse(displayText(*check.refusal));
    send.prefix = check.prefix;
    if (order.passwordFromInput && !order.dryRun) {
        const std::optional<QString> password = readPasswordLine();
        if (!password)
            return refuse(QStringLiteral("Die erste Zeile der Standardeingabe ist länger als %1 Bytes: das "
                                         "ist kein Passwort.")
                              .arg(passwordLineLimit));
        if (password->isEmpty()) {
            say(m_err, QStringLiteral("Kein Passwort: die erste Zeile der Standardeingabe ist leer."));
            end(SendExit::NoPassword);
            return std::nullopt;
        }
        send.password = *password;
    }
    if (!positional.isEmpty()) {
        send.message = positional.join(QLatin1Char(' '));
    } else {
        // A pipe gives what it holds at the moment; read on to its end or past the bound.
        QByteArray input;
        for (QByteArray piece; input.size() <= messageInputLimit; input += piece) {
            piece = m_in.read(messageInputLimit + 1 - input.size());
            if (piece.isEmpty())
                break;
        }
        if (input.size() > messageInputLimit)
            return refuse(QStringLiteral("Der Text auf der Standardeingabe ist länger als %1 Bytes.")
                              .arg(messageInputLimit));
        send.message = QString::fromUtf8(input);
    }
    const QString unsupported = unsupportedCharactersText(send.message);
    if (!unsupported.isEmpty() && !parser.isSet(replaceUnsupported))
        return refuse(QStringLiteral("Diese Zeichen gibt es im Zeichensatz des Gateways nicht, sie kämen "
                                     "als „?“ an: %1.\nÄndern Sie den Text, oder senden Sie sie mit "
                                     "--replace-unsupported als „?“.")
                          .arg(unsupported));
    return order;
}

// Only the first line, and no more of it than a password can be: the text comes from the arguments, and
// whatever follows on standard input is never read.
std::optional<QString> SendCommand::readPasswordLine()
{
    // Byte by byte: the C library's line reading, under QIODevice::readLine(), stops at a NUL.
    QByteArray line;
    char byte = 0;
    while (m_in.getChar(&byte) && byte != '\n') {
        if (line.size() == passwordLineLimit)
            return std::nullopt;
        line.append(byte);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// What would go out, with "***" standing for the password and for the cookie the gateway would give,
// and the length as the gateway counts it.
void SendCommand::printDryRun()
{
    SendOrder shown = m_order.send;
    shown.password = placeholder;
    const QByteArray host = toWindows1252(m_host);
    const QByteArray cookie = toWindows1252(placeholder);
    m_out.write(buildLoginRequest(shown, host) + buildConfirmRequest(shown, host, cookie) +
                buildSendRequest(shown, host, cookie));
    say(m_out,
        QStringLiteral("Länge: %1/%2 Zeichen").arg(messageLength(shown.message)).arg(gatewayMessageLimit));
}

void SendCommand::askStoreForPassword()
{
    m_settings.passwordStore().read(usernameAsStored(m_order.send.login));
}

void SendCommand::send()
{
    m_session.start(m_order.send);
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
    say(m_out, outcomeText(outcome));
    rememberRecipient();
}

// As the window does after a send, in the file at once, since this program keeps no list of its own.
void SendCommand::rememberRecipient()
{
    const QString entry = recipientEntry(m_order.send.prefix, m_order.send.number);
    m_settings.updateRecipients(
        [entry](const QStringList& recipients) { return rememberedRecipients(recipients, entry); });
}

void SendCommand::savePasswordAndEnd()
{
    if (!m_order.savePassword) {
        end(SendExit::Sent);
        return;
    }
    m_settings.passwordStore().write(usernameAsStored(m_order.send.login), m_order.send.password);
}

void SendCommand::end(SendExit status)
{
    emit finished(static_cast<int>(status));
}

void SendCommand::say(QIODevice& stream, const QString& text)
{
    stream.write(withNewline(text).toUtf8());
    // A file opened on the C library's stream holds what it is given until flushed.
    if (auto* file = qobject_cast<QFileDevice*>(&stream))
        file->flush();
}

} // namespace kovasim
