#include "cli/SendCommand.h"

#include "core/Display.h"
#include "core/Windows1252.h"
#include "input/InputChecks.h"
#include "input/RecentRecipients.h"
#include "settings/IniFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIODevice>

namespace kovasim {

namespace {

const QString placeholder = QStringLiteral("***");

const QString helpText = QStringLiteral(
    "Aufruf: kovasim-send [Optionen] NUMMER [TEXT …]\n"
    "\n"
    "Sendet eine SMS über das Kovasim-Gateway, wie Kovasim SMS es mit einem Klick auf Send tut: mit\n"
    "denselben Prüfungen, denselben Anfragen und demselben Login aus Options.ini.\n"
    "\n"
    "NUMMER ist die Nummer des Empfängers ohne Vorwahl. Der Text sind die Wörter nach NUMMER, mit\n"
    "Leerzeichen verbunden; ohne TEXT wird er von der Standardeingabe gelesen (UTF-8, Zeile für Zeile).\n"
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
    "  --dry-run           Nichts senden, nur die drei Anfragen zeigen (Passwort und Cookie als ***).\n"
    "  -h, --help          Diese Hilfe.\n"
    "  --version           Die Version.\n"
    "\n"
    "Das Passwort wird nie als Argument oder aus einer Umgebungsvariablen genommen.\n"
    "\n"
    "Rückgabewert:\n"
    "  0  gesendet\n"
    "  1  das Gateway hat die SMS abgelehnt\n"
    "  2  falsche Eingabe oder falscher Aufruf\n"
    "  3  keine Verbindung, Zeitüberschreitung oder ein anderer Fehler der Verbindung\n"
    "  4  kein Passwort vorhanden\n");

const QString usageHint = QStringLiteral("Aufruf: kovasim-send [Optionen] NUMMER [TEXT …]; mehr mit --help.");

QString withNewline(const QString& text)
{
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

// The store's own words after a failure, on a line of their own.
QString storeSays(const QString& reason)
{
    return reason.isEmpty() ? QString() : QStringLiteral("\nDer Passwortspeicher meldet: ") + reason;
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

} // namespace

SendCommand::SendCommand(QIODevice& in, QIODevice& out, QIODevice& err, QObject* parent)
    : QObject(parent), m_in(in), m_out(out), m_err(err)
{
    m_session.setFieldsProvider([this] {
        RequestFields fields;
        fields.login = m_order.login;
        fields.password = m_password;
        fields.prefix = m_order.prefix;
        fields.number = m_order.number;
        fields.messageLines = m_order.messageLines;
        fields.cookie = m_session.SessionCookie();
        fields.host = toWindows1252(m_session.client().host());
        return fields;
    });
    m_session.setOutcomeHandler([this](bool sent) { m_sent = sent; });
    connect(&m_session, &SendSession::runningChanged, this, [this](bool running) {
        if (!running)
            onSessionEnded();
    });
    connect(&m_session, &SendSession::stepChanged, this, [this](qint32 step) {
        if (m_showProgress && (step == SendSession::LoginPending || step == SendSession::ConfirmPending ||
                               step == SendSession::SmsPending))
            say(m_err, progressText(step));
    });
    connect(&m_settings, &Settings::saved, this, [this] { savePasswordAndEnd(); });
    connect(&m_settings, &Settings::saveFailed, this, [this](const QString& message) {
        // The SMS is sent all the same; the list just misses this recipient.
        say(m_err, withFullStop(message));
        savePasswordAndEnd();
    });
    connect(&m_settings.passwordStore(), &PasswordStore::readFinished, this,
            [this](PasswordStore::Result result, const QString& password, const QString& reason) {
                if (result == PasswordStore::Result::Unavailable) {
                    say(m_err, QStringLiteral("Kein Passwort: der Passwortspeicher des Systems ist nicht "
                                              "erreichbar. Geben Sie es mit --password-stdin an.") +
                                   storeSays(reason));
                    end(SendExit::NoPassword);
                    return;
                }
                if (result != PasswordStore::Result::Found || password.isEmpty()) {
                    say(m_err,
                        QStringLiteral("Kein Passwort: der Passwortspeicher des Systems hat keines für "
                                       "diesen Login. Geben Sie es mit --password-stdin an."));
                    end(SendExit::NoPassword);
                    return;
                }
                m_password = password;
                send();
            });
    connect(&m_settings.passwordStore(), &PasswordStore::writeFinished, this,
            [this](PasswordStore::Result result, const QString& reason) {
                if (result != PasswordStore::Result::Stored)
                    say(m_err, QStringLiteral(
                                   "Das Passwort konnte nicht gespeichert werden: der Passwortspeicher des "
                                   "Systems hat es nicht angenommen.") +
                                   storeSays(reason));
                end(SendExit::Sent);
            });
}

void SendCommand::setGateway(const QString& host, quint16 port)
{
    m_session.client().setHost(host);
    m_session.client().setPort(port);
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
        m_password = m_inputLines.value(0);
        if (m_password.isEmpty()) {
            say(m_err, QStringLiteral("Kein Passwort: die erste Zeile der Standardeingabe ist leer."));
            end(SendExit::NoPassword);
            return;
        }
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
    const QCommandLineOption login(QStringLiteral("login"), QString(), QStringLiteral("NUMMER"));
    const QCommandLineOption prefix(QStringLiteral("prefix"), QString(), QStringLiteral("VORWAHL"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"));
    const QCommandLineOption savePassword(QStringLiteral("save-password"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({login, prefix, passwordStdin, savePassword, dryRun, help, version});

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
    order.login = parser.isSet(login) ? parser.value(login) : stored.username;
    order.number = positional.takeFirst();
    order.prefix = parser.isSet(prefix) ? parser.value(prefix)
                                        : prefixFromRecentRecipients(stored.recipients, order.number);
    order.passwordFromInput = parser.isSet(passwordStdin);
    order.savePassword = parser.isSet(savePassword);
    order.dryRun = parser.isSet(dryRun);

    // The password is not known yet; it cannot fail the checks that come before it.
    const SendInputCheck check = checkSendInput(order.login, placeholder, order.prefix, order.number);
    if (check.refusal)
        return refuse(displayText(*check.refusal));
    order.prefix = check.prefix;
    if (!positional.isEmpty()) {
        order.messageLines = messageLines(positional.join(QLatin1Char(' ')));
        if (order.passwordFromInput)
            m_inputLines = messageLines(readInput());
    } else {
        order.messageLines = messageLines(readInput());
    }
    return order;
}

// Read whole, before anything is sent: a script that pipes the text in has written all of it.
QString SendCommand::readInput()
{
    return QString::fromUtf8(m_in.readAll());
}

// What would go out, with "***" standing for the password and for the cookie the gateway would give.
void SendCommand::printDryRun()
{
    RequestFields fields;
    fields.login = m_order.login;
    fields.password = placeholder;
    fields.prefix = m_order.prefix;
    fields.number = m_order.number;
    fields.messageLines = m_order.messageLines;
    fields.cookie = toWindows1252(placeholder);
    fields.host = toWindows1252(m_session.client().host());
    for (const QByteArray& request :
         {buildLoginRequest(fields), buildConfirmRequest(fields), buildSendRequest(fields)})
        m_out.write(request);
}

void SendCommand::askStoreForPassword()
{
    m_settings.passwordStore().read(usernameAsStored(m_order.login));
}

void SendCommand::send()
{
    m_session.start();
}

void SendCommand::onSessionEnded()
{
    if (const std::optional<SocketFailure>& failure = m_session.failure()) {
        say(m_err, withFullStop(failure->message) + QLatin1Char('\n') + failure->explanation);
        end(SendExit::NoConnection);
        return;
    }
    if (!m_sent || !*m_sent) {
        say(m_err, displayText(outcomeText(false)));
        end(SendExit::Refused);
        return;
    }
    say(m_out, outcomeText(true));
    rememberRecipient();
}

// As the window does after a send, in the file at once, since this program keeps no list of its own.
void SendCommand::rememberRecipient()
{
    const QString entry = recipientEntry(m_order.prefix, m_order.number);
    m_settings.updateRecipients(
        [entry](const QStringList& recipients) { return rememberedRecipients(recipients, entry); });
}

void SendCommand::savePasswordAndEnd()
{
    if (!m_order.savePassword) {
        end(SendExit::Sent);
        return;
    }
    m_settings.passwordStore().write(usernameAsStored(m_order.login), m_password);
}

void SendCommand::end(SendExit status)
{
    emit finished(static_cast<int>(status));
}

void SendCommand::say(QIODevice& stream, const QString& text)
{
    stream.write(withNewline(text).toUtf8());
}

} // namespace kovasim
