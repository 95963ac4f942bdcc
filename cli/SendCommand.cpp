#include "cli/SendCommand.h"

#include "cli/Interruption.h"
#include "cli/PasswordFile.h"
#include "cli/Proxy.h"
#include "core/MessageText.h"
#include "core/Windows1252.h"
#include "input/InputChecks.h"
#include "input/RecentRecipients.h"
#include "session/Message.h"

#include <algorithm>
#include <QCommandLineParser>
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

// {OPTIONS} is the settings file this copy uses, which depends on where it is installed; {END} the keys
// that end typed input; {PASSWORD-FILE}, {UNATTENDED} and {EXAMPLES} speak of the system the program runs
// on. Named rather than numbered: the help shows "%2A" itself.
const QString helpTemplate = QStringLiteral(
    "Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]\n"
    "\n"
    "Sendet eine SMS über das Kovasim-Gateway, wie Kovasim SMS es mit einem Klick auf Send tut: mit\n"
    "denselben Anfragen, demselben Login aus Options.ini und denselben Prüfungen der Eingaben. Anders\n"
    "als das Fenster, das dann fragt oder sendet, lehnt es einen leeren Text ab (außer mit\n"
    "--allow-empty), einen Text mit Zeichen, die es im Zeichensatz des Gateways nicht gibt (außer mit\n"
    "--replace-unsupported), und ein Passwort, das so nicht ankäme.\n"
    "\n"
    "NUMMER ist die Nummer des Empfängers ohne Vorwahl. Der Text besteht aus den Wörtern nach NUMMER,\n"
    "durch Leerzeichen getrennt, auch aus solchen, die wie Optionen aussehen: Optionen stehen vor NUMMER\n"
    "(oder vor --). Ohne TEXT wird er von der Standardeingabe gelesen (UTF-8, die Zeilen bleiben\n"
    "erhalten; an einem Terminal bis {END} am Anfang einer Zeile).\n"
    "\n"
    "Optionen:\n"
    "  --login NUMMER        Login (Ihre Handynummer); sonst der Login aus Options.ini.\n"
    "  --prefix VORWAHL      Vorwahl des Empfängers, etwa 0650 oder 0043650; sonst die Vorwahl des\n"
    "                        letzten Empfängers mit dieser Nummer.\n"
    "{PASSWORD-FILE}"
    "  --password-stdin      Das Passwort aus der ersten Zeile der Standardeingabe lesen (der Text\n"
    "                        kommt dann als Argument); an einem Terminal wird es nicht angezeigt.\n"
    "  --save-password       Ein mit --password-file oder --password-stdin gelesenes Passwort nach\n"
    "                        dem Senden im Passwortspeicher ablegen.\n"
    "  --replace-unsupported Zeichen, die es im Zeichensatz des Gateways nicht gibt, als „?“ senden;\n"
    "                        ohne diese Option wird ein Text mit solchen Zeichen nicht gesendet.\n"
    "  --allow-empty         Auch eine leere SMS senden; ohne diese Option wird ein leerer Text\n"
    "                        (etwa eine leere Standardeingabe) nicht gesendet.\n"
    "  --dry-run             Nichts senden, nur zeigen, was gesendet würde: den Empfänger, den Login,\n"
    "                        den Text, wie er ankommt, seine Länge, wie das Gateway sie zählt, und\n"
    "                        die drei Anfragen mit „***“ für Passwort und Cookie (in Adressen als\n"
    "                        „%2A%2A%2A“ kodiert).\n"
    "  --proxy URL           Über diesen HTTP-Proxy verbinden, http://RECHNER[:PORT] (ohne PORT\n"
    "                        1080), ohne Benutzer und Passwort; --proxy \"\" verbindet direkt. Ohne\n"
    "                        diese Option gilt die Umgebungsvariable http_proxy (in Kleinbuchstaben),\n"
    "                        außer no_proxy oder NO_PROXY nennt den Rechner des Gateways. Die\n"
    "                        Anfragen bleiben dieselben. Das Fenster von Kovasim SMS liest keine\n"
    "                        Umgebungsvariable und verbindet immer direkt.\n"
    "  -q, --quiet           Bei Erfolg nichts ausgeben (auch nicht die Anfragen von --dry-run);\n"
    "                        Fehler stehen weiter auf der Standardfehlerausgabe.\n"
    "  -h, --help            Diese Hilfe anzeigen.\n"
    "  -V, --version         Die Version anzeigen.\n"
    "\n"
    "Ohne --password-file und --password-stdin kommt das Passwort aus dem Passwortspeicher des\n"
    "Systems, wo Kovasim SMS es ablegt; hat er keines und ist die Standardeingabe ein Terminal,\n"
    "fragt kovasim-send danach. Das Passwort wird nie als Argument oder aus einer\n"
    "Umgebungsvariablen genommen.\n"
    "\n"
    "Login und letzte Empfänger stehen in dieser Datei, die auch Kovasim SMS liest:\n"
    "  {OPTIONS}\n"
    "\n"
    "{UNATTENDED}"
    "\n"
    "Beispiele:\n"
    "{EXAMPLES}"
    "\n"
    "Exit-Status:\n"
    "  0  gesendet\n"
    "  1  das Gateway hat die SMS abgelehnt\n"
    "  2  falsche Eingabe oder falscher Aufruf, oder die Ausgabe ließ sich nicht schreiben\n"
    "  3  nicht gesendet: keine Verbindung, Zeitüberschreitung oder ein anderer Fehler der Verbindung\n"
    "  4  kein Passwort vorhanden\n"
    "  5  unbekannt, ob gesendet: Nach dem Senden kam keine vollständige Antwort; prüfen Sie beim\n"
    "     Empfänger, ob die SMS angekommen ist, bevor Sie noch einmal senden\n");

#ifdef Q_OS_WIN
const QString passwordFileHelp = QStringLiteral(
    "  --password-file DATEI Das Passwort aus der ersten Zeile von DATEI lesen, für Aufgaben ohne\n"
    "                        Anmeldeinformationsverwaltung (Aufgabenplanung). Legen Sie die Datei in\n"
    "                        einen Ordner, den nur Sie lesen können, etwa %APPDATA%\\kovasim-sms.\n");
const QString unattendedHelp = QStringLiteral(
    "In der Aufgabenplanung: Eine Aufgabe, die auch ohne Ihre Anmeldung läuft, erreicht die\n"
    "Windows-Anmeldeinformationsverwaltung nicht; geben Sie den Login mit --login und das Passwort mit\n"
    "--password-file an. Mit --quiet gibt kovasim-send nur bei einem Fehler etwas aus.\n");
const QString examplesHelp = QStringLiteral(
    "  Senden:\n"
    "    kovasim-send --prefix 0650 7654321 Bin um sieben da\n"
    "    echo Sicherung fertig | kovasim-send --prefix 0650 7654321\n"
    "  Nur zeigen, was gesendet würde:\n"
    "    kovasim-send --dry-run --prefix 0650 7654321 Bin um sieben da\n"
    "  Eine Aufgabe der Aufgabenplanung, jeden Tag um 7 Uhr (in einer Zeile; mit dem Ordner des\n"
    "  Programms):\n"
    "    schtasks /Create /TN \"Kovasim SMS\" /SC DAILY /ST 07:00 /TR \"C:\\Kovasim\\kovasim-send.exe -q\n"
    "      --login 06501234567 --password-file %APPDATA%\\kovasim-sms\\passwort.txt --prefix 0650\n"
    "      7654321 Guten Morgen\"\n"
    "  In einer Stapeldatei, die den Exit-Status prüft:\n"
    "    kovasim-send --quiet --prefix 0650 7654321 \"Sicherung fertig\"\n"
    "    if %ERRORLEVEL% EQU 3 echo nicht gesendet, später noch einmal 1>&2\n"
    "    if %ERRORLEVEL% EQU 5 echo unbekannt, ob gesendet: erst prüfen, dann wiederholen 1>&2\n");
#else
const QString passwordFileHelp = QStringLiteral(
    "  --password-file DATEI Das Passwort aus der ersten Zeile von DATEI lesen, für Aufträge ohne\n"
    "                        Passwortspeicher (cron). Nur der Eigentümer darf die Datei lesen können\n"
    "                        (chmod 600 DATEI), sonst wird sie abgelehnt.\n");
const QString unattendedHelp = QStringLiteral(
    "Unter cron: Ein Auftrag von cron hat keine Anmeldesitzung und damit keinen Passwortspeicher;\n"
    "geben Sie den Login mit --login und das Passwort mit --password-file an. Mit --quiet gibt\n"
    "kovasim-send nur bei einem Fehler etwas aus, und cron schickt nur dann eine Mail. In der crontab\n"
    "beginnt „%“ eine neue Zeile: Schreiben Sie dort „\\%“.\n");
const QString examplesHelp = QStringLiteral(
    "  Senden:\n"
    "    kovasim-send --prefix 0650 7654321 Bin um sieben da\n"
    "    df -h / | kovasim-send --prefix 0650 7654321\n"
    "  Nur zeigen, was gesendet würde:\n"
    "    kovasim-send --dry-run --prefix 0650 7654321 Bin um sieben da\n"
    "  Eine Zeile der crontab (crontab -e), jeden Tag um 7 Uhr (in einer Zeile):\n"
    "    0 7 * * * df -h / | kovasim-send -q --login 06501234567 --password-file ~/.kovasim-pw\n"
    "      --prefix 0650 7654321\n"
    "  In einem Skript, das den Exit-Status prüft:\n"
    "    kovasim-send --quiet --prefix 0650 7654321 \"Sicherung fertig\"\n"
    "    case $? in\n"
    "      0) ;;\n"
    "      3) echo \"nicht gesendet, später noch einmal\" >&2 ;;\n"
    "      5) echo \"unbekannt, ob gesendet: erst prüfen, dann wiederholen\" >&2 ;;\n"
    "      *) echo \"nicht gesendet\" >&2 ;;\n"
    "    esac\n");
#endif

const QString usageHint =
    QStringLiteral("Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]; mehr mit --help.");

QString withNewline(const QString& text)
{
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

// Why the store gave no answer, on lines of their own.
QString storeSays(const QString& details)
{
    return details.isEmpty() ? QString() : QLatin1Char('\n') + details;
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

// A text of nothing a reader would see: formatting characters (a soft hyphen, a zero-width space),
// blanks of any width and control characters, line breaks among them.
bool showsNothing(const QString& text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint codePoint) {
        const QChar::Category category = QChar::category(char32_t(codePoint));
        return category == QChar::Other_Format || category == QChar::Separator_Space ||
               category == QChar::Other_Control;
    });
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

void SendCommand::start(const QStringList& arguments)
{
    const std::optional<Order> order = readOrder(arguments);
    if (!order)
        return;
    m_order = *order;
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
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QString(),
                                          QStringLiteral("DATEI"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"));
    const QCommandLineOption savePassword(QStringLiteral("save-password"));
    const QCommandLineOption replaceUnsupported(QStringLiteral("replace-unsupported"));
    const QCommandLineOption allowEmpty(QStringLiteral("allow-empty"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("URL"));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    parser.addOptions({login, prefix, passwordFile, passwordStdin, savePassword, replaceUnsupported,
                       allowEmpty, dryRun, proxy, quiet, help, version});

    const auto refuse = [this](const QString& message) {
        say(m_err, message);
        end(SendExit::BadInput);
        return std::nullopt;
    };
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        return refuse((unknown.isEmpty() ? QStringLiteral("Falscher Aufruf.")
                                         : QStringLiteral("Unbekannte Option „%1%2“.")
                                               .arg(unknown.first().size() == 1 ? QStringLiteral("-")
                                                                                : QStringLiteral("--"),
                                                    unknown.first())) +
                      QLatin1Char('\n') + usageHint);
    }
    if (parser.isSet(help)) {
        endAnswered(say(m_out, QString(helpTemplate)
                                   .replace(QStringLiteral("{PASSWORD-FILE}"), passwordFileHelp)
                                   .replace(QStringLiteral("{UNATTENDED}"), unattendedHelp)
                                   .replace(QStringLiteral("{EXAMPLES}"), examplesHelp)
                                   .replace(QStringLiteral("{OPTIONS}"), m_optionsPath)
                                   .replace(QStringLiteral("{END}"), endOfInputKeys())));
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        endAnswered(
            say(m_out, QStringLiteral("kovasim-send %1").arg(QCoreApplication::applicationVersion())));
        return std::nullopt;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return refuse(QStringLiteral("Keine Nummer des Empfängers angegeben.\n") + usageHint);
    if (parser.isSet(passwordFile) && parser.isSet(passwordStdin))
        return refuse(
            QStringLiteral("Geben Sie entweder --password-file oder --password-stdin an, nicht beide."));
    if (parser.isSet(savePassword) && !parser.isSet(passwordStdin) && !parser.isSet(passwordFile))
        return refuse(QStringLiteral("--save-password gilt nur für ein mit --password-file oder "
                                     "--password-stdin gelesenes Passwort."));
    if (parser.isSet(passwordStdin) && positional.size() < 2)
        return refuse(QStringLiteral("Mit --password-stdin geben Sie den Text als Argument an; die "
                                     "Standardeingabe liefert dann das Passwort."));

    Order order;
    const StoredOptions stored = m_settings.stored();
    SendOrder& send = order.send;
    send.login = parser.isSet(login) ? parser.value(login) : stored.username;
    send.number = positional.takeFirst();
    send.prefix = parser.isSet(prefix) ? parser.value(prefix)
                                       : prefixFromRecentRecipients(stored.recipients, send.number);
    if (parser.isSet(passwordStdin))
        order.passwordSource = PasswordSource::StandardInput;
    if (parser.isSet(passwordFile)) {
        order.passwordSource = PasswordSource::File;
        order.passwordFile = parser.value(passwordFile);
    }
    order.savePassword = parser.isSet(savePassword);
    order.dryRun = parser.isSet(dryRun);
    const ProxyChoice through = chooseProxy(
        m_host, parser.isSet(proxy) ? std::optional(parser.value(proxy)) : std::nullopt, m_environment);
    if (!through.refusal.isEmpty())
        return refuse(through.refusal + QStringLiteral(" Es wurde nichts gesendet."));
    order.proxyHost = through.host;
    order.proxyPort = through.port;
    order.quiet = parser.isSet(quiet);

    // What the window asks of its fields comes from the command line or Options.ini here: on a machine
    // where the window never ran, a script learns which option it lacks.
    if (send.login.isEmpty())
        return refuse(
            QStringLiteral("Kein Login: Geben Sie ihn mit --login NUMMER an (Ihre Handynummer). Ohne "
                           "--login gilt der Login (Username) aus dieser Datei, und dort steht keiner:\n"
                           "  %1")
                .arg(m_optionsPath));
    if (send.prefix.isEmpty() && !send.number.isEmpty())
        return refuse(QStringLiteral("Keine Vorwahl: Geben Sie sie mit --prefix VORWAHL an, etwa 0650 oder "
                                     "0043650. Ohne --prefix gilt die Vorwahl des letzten Empfängers mit der "
                                     "Nummer %1 aus dieser Datei, und dort steht keiner mit ihr:\n  %2")
                          .arg(send.number, m_optionsPath));
    // The password is not known yet; it cannot fail the checks that come before it.
    const SendInputCheck check = checkSendInput(send.login, placeholder, send.prefix, send.number);
    if (check.refusal)
        return refuse(displayText(*check.refusal));
    send.prefix = check.prefix;
    if (!takePassword(order))
        return std::nullopt;
    if (!positional.isEmpty()) {
        send.message = composedMessage(positional.join(QLatin1Char(' ')));
    } else {
        if (m_inputFromTerminal)
            say(m_err,
                QStringLiteral("Text der SMS, Ende mit %1 am Anfang einer Zeile:").arg(endOfInputKeys()));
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
        send.message = composedMessage(QString::fromUtf8(input));
    }
    // A script that meant to send something and got nothing (a command that failed before the pipe) must
    // not send an empty SMS and report success.
    if (showsNothing(send.message) && !parser.isSet(allowEmpty))
        return refuse(QStringLiteral(
            "Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, "
            "Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche "
            "SMS gesendet werden, geben Sie --allow-empty an."));
    if (!unsupportedCharacters(send.message).isEmpty() && !parser.isSet(replaceUnsupported))
        return refuse(
            unsupportedCharactersMessage(send.message, Isolation::Plain) +
            QStringLiteral("\nÄndern Sie den Text, oder senden Sie ihn mit --replace-unsupported trotzdem "
                           "so."));
    return order;
}

// The password as the order says, from a file or standard input; nothing yet when it is the store's.
// False when the command has ended (the password is refused, or there is none).
bool SendCommand::takePassword(Order& order)
{
    switch (order.passwordSource) {
    case PasswordSource::Store:
        return true;
    case PasswordSource::StandardInput:
        // A dry run leaves standard input alone, for the real run to read.
        return order.dryRun ||
               acceptPasswordLine(readPasswordFromInput(),
                                  QStringLiteral("die erste Zeile der Standardeingabe"), order);
    case PasswordSource::File:
        break;
    }
    // A dry run checks the file too, so that a job can be tried before it runs unattended.
    const PasswordFile opened = openPasswordFile(order.passwordFile);
    if (!opened.file) {
        say(m_err, QStringLiteral("Kein Passwort: ") + opened.refusal);
        end(SendExit::NoPassword);
        return false;
    }
    return acceptPasswordLine(readPasswordLine(*opened.file),
                              QStringLiteral("die erste Zeile der Passwortdatei „%1“")
                                  .arg(QDir::toNativeSeparators(order.passwordFile)),
                              order);
}

// A password line that is too long, no UTF-8 or not to be sent as it is, is an input error; an empty
// one is no password. What is said names the problem, never the password or a character of it.
bool SendCommand::acceptPasswordLine(const BoundedLine& line, const QString& origin, Order& order)
{
    const QString subject = origin.at(0).toUpper() + origin.mid(1);
    if (line.outcome == BoundedLine::Outcome::TooLong)
        return refusePassword(QStringLiteral("%1 ist länger als %2 Bytes: Das ist kein Passwort.")
                                  .arg(subject)
                                  .arg(passwordLineLimit));
    if (line.outcome == BoundedLine::Outcome::NotUtf8)
        return refusePassword(
            QStringLiteral("%1 ist kein UTF-8-Text; das Passwort ließe sich so nicht richtig "
                           "senden.")
                .arg(subject));
    if (line.text.isEmpty()) {
        say(m_err, QStringLiteral("Kein Passwort: %1 ist leer.").arg(subject));
        end(SendExit::NoPassword);
        return false;
    }
    if (!acceptablePassword(line.text, origin))
        return false;
    order.send.password = line.text;
    return true;
}

// The gateway takes the password in its code page: a character outside it would go as "?", and the
// gateway would refuse a password it has never been given.
bool SendCommand::acceptablePassword(const QString& password, const QString& origin)
{
    // Taken further, a NUL byte would cut the password short or go on the wire where no password has one.
    if (password.contains(QChar(0)))
        return refusePassword(
            QStringLiteral(
                "%1 enthält ein NUL-Zeichen (Byte 0), das in keinem Passwort steht. Es wurde nichts "
                "gesendet.")
                .arg(origin.at(0).toUpper() + origin.mid(1)));
    if (unsupportedCharacters(password).isEmpty())
        return true;
    return refusePassword(
        QStringLiteral("%1 enthält Zeichen, die es im Zeichensatz des Gateways nicht gibt: Das "
                       "Passwort käme verfälscht an. Es wurde nichts gesendet.")
            .arg(origin.at(0).toUpper() + origin.mid(1)));
}

bool SendCommand::refusePassword(const QString& why)
{
    say(m_err, why);
    end(SendExit::BadInput);
    return false;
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
    SendOrder shown = m_order.send;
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
    auto* job = new PasswordJob(PasswordJob::Kind::Read, usernameAsStored(m_order.send.login), this);
    connect(job, &PasswordJob::finished, this, [this](PasswordJob* answered) { onStoreAnswered(*answered); });
    job->start();
}

// The store's answer, or none from it: at a terminal the user can still type the password; a job without
// one learns which of the two is missing and how to give the password instead.
void SendCommand::onStoreAnswered(const PasswordJob& job)
{
    if (job.result() == PasswordJob::Result::Found && !job.password().isEmpty()) {
        if (!acceptablePassword(job.password(), QStringLiteral("das Passwort im Passwortspeicher")))
            return;
        m_order.send.password = job.password();
        send();
        return;
    }
    if (m_inputFromTerminal) {
        // Nothing else runs meanwhile, and the terminal's Ctrl+C has to reach this thread's wait.
        const BoundedLine typed = readHiddenLine(
            QStringLiteral("Passwort für %1: ").arg(usernameAsStored(m_order.send.login)), passwordLineLimit);
        if (typed.outcome != BoundedLine::Outcome::Failed) {
            if (acceptPasswordLine(typed, QStringLiteral("die eingegebene Zeile"), m_order))
                send();
            return;
        }
    }
    if (job.result() == PasswordJob::Result::NoStore)
        say(m_err,
            QStringLiteral("Kein Passwort: kein Passwortspeicher des Systems erreichbar (ohne "
                           "Anmeldesitzung, etwa unter cron, gibt es keinen). Geben Sie das Passwort mit "
                           "--password-file DATEI oder --password-stdin an.") +
                storeSays(job.details()));
    else if (job.result() == PasswordJob::Result::Refused)
        say(m_err, QStringLiteral(
                       "Kein Passwort: Der Passwortspeicher des Systems hat die Anfrage nach dem Passwort "
                       "nicht beantwortet. Geben Sie das Passwort mit --password-file DATEI oder "
                       "--password-stdin an.") +
                       storeSays(job.details()));
    else
        say(m_err,
            QStringLiteral("Kein Passwort: Der Passwortspeicher des Systems hat keines für den Login %1. "
                           "Geben Sie es mit --password-file DATEI oder --password-stdin an.")
                .arg(usernameAsStored(m_order.send.login)));
    end(SendExit::NoPassword);
}

// From here on an interruption (Ctrl+C, a kill, a closed terminal) is told what became of the SMS; before,
// nothing has happened that it could leave half done.
void SendCommand::send()
{
    m_interruption = new Interruption(this);
    connect(m_interruption, &Interruption::interrupted, this, &SendCommand::onInterrupted);
    if (!m_order.proxyHost.isEmpty())
        m_session.setProxy(m_order.proxyHost, m_order.proxyPort);
    m_session.start(m_order.send);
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
    const QString entry = recipientEntry(m_order.send.prefix, m_order.send.number);
    Settings::Changes changes;
    changes.recipients = [entry](const QStringList& recipients) {
        return rememberedRecipients(recipients, entry);
    };
    if (m_order.savePassword)
        changes.password = Settings::PasswordToSave{m_order.send.login, m_order.send.password, true};
    m_settings.save(changes);
}

// The SMS is sent all the same; what could not be kept is said, and the status stays the send's.
void SendCommand::onSaved(const Settings::SaveResult& result)
{
    if (result.passwordNotStored)
        say(m_err, passwordNotStoredText(*result.passwordNotStored) + storeSays(result.passwordDetails));
    if (!result.fileError.isEmpty())
        say(m_err, withFullStop(result.fileError));
    end(SendExit::Sent);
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
