/*
 * Turns the arguments of a kovasim-send call into an order to send, or into a reason not to,
 * without reading input, files or the environment itself. parseCommandLine() comes first and gives
 * an answer to print (help or version), a refusal or a CommandOrder. The two later steps take that
 * CommandOrder: sendOrderFor() fills its gaps from the stored options and checks the fields, and
 * messageRefusal() judges the text. The text is a parameter of its own there, because it need not
 * have come from the arguments. What the caller knows about the system reaches this code as
 * parameters.
 */
#include "cli/CommandLine.h"

#include "cli/Proxy.h"
#include "core/MessageText.h"
#include "input/InputChecks.h"
#include "input/RecentRecipients.h"
#include "session/Message.h"

#include <algorithm>
#include <QCommandLineParser>

namespace kovasim {

namespace {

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
// Both branches of the #ifdef define the same three names, since parseCommandLine() puts them into
// the template without asking for the platform. Each of these texts ends with a line break,
// because the template goes on right behind the placeholder.
const QString passwordFileHelp = QStringLiteral(
    "  --password-file DATEI Das Passwort aus der ersten Zeile von DATEI lesen, für Aufgaben ohne\n"
    "                        Anmeldeinformationsverwaltung (Aufgabenplanung). Legen Sie die Datei in\n"
    "                        einen Ordner, den nur Sie lesen können, etwa %APPDATA%\\kovasim-sms.\n");
// The blank line after this paragraph belongs to the template, so the text ends with a single line
// break.
const QString unattendedHelp = QStringLiteral(
    "In der Aufgabenplanung: Eine Aufgabe, die auch ohne Ihre Anmeldung läuft, erreicht die\n"
    "Windows-Anmeldeinformationsverwaltung nicht; geben Sie den Login mit --login und das Passwort mit\n"
    "--password-file an. Mit --quiet gibt kovasim-send nur bei einem Fehler etwas aus.\n");
// %APPDATA% and %ERRORLEVEL% reach the user unchanged because the template is filled with
// replace(). The text goes in before {OPTIONS} and {END} are replaced, so either of these names
// written here would be filled in too.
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
// The columns match the option list of the template: names from column 3, descriptions from column
// 25. A change to one platform's text has to keep them, or the list no longer lines up.
const QString passwordFileHelp = QStringLiteral(
    "  --password-file DATEI Das Passwort aus der ersten Zeile von DATEI lesen, für Aufträge ohne\n"
    "                        Passwortspeicher (cron). Nur der Eigentümer darf die Datei lesen können\n"
    "                        (chmod 600 DATEI), sonst wird sie abgelehnt.\n");
// The doubled backslash is C++ escaping: the reader sees „\%“, which is what a crontab needs for a
// literal percent sign.
const QString unattendedHelp = QStringLiteral(
    "Unter cron: Ein Auftrag von cron hat keine Anmeldesitzung und damit keinen Passwortspeicher;\n"
    "geben Sie den Login mit --login und das Passwort mit --password-file an. Mit --quiet gibt\n"
    "kovasim-send nur bei einem Fehler etwas aus, und cron schickt nur dann eine Mail. In der crontab\n"
    "beginnt „%“ eine neue Zeile: Schreiben Sie dort „\\%“.\n");
// The script treats statuses 3 and 5 differently, as the template's list of exit statuses does:
// after 3 nothing was sent and a repeat is harmless, after 5 the SMS may already have arrived. A
// change to the statuses has to be made in both texts.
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

// Added to refusals about the form of the call, an unusable option or no number. Refusals about
// one particular option name that option instead.
const QString usageHint =
    QStringLiteral("Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]; mehr mit --help.");

// The prefix of the most recent recipient with this number, as a choice in the window's list gives it.
QString prefixFromRecentRecipients(const QStringList& recipients, const QString& number)
{
    // The first match ends the search, so the result is the latest recipient as long as the list
    // has the newest entry first. Numbers are compared as plain text, exactly as typed.
    for (const QString& entry : recipients) {
        const RecipientFields fields = splitRecipient(entry);
        if (fields.number == number)
            return fields.prefix;
    }
    // No match gives an empty prefix, which sendOrderFor() turns into a refusal that asks for
    // --prefix.
    return QString();
}

// A text of nothing a reader would see: formatting characters (a soft hyphen, a zero-width space),
// blanks of any width and control characters, line breaks among them.
bool showsNothing(const QString& text)
{
    // Whole code points, not UTF-16 units: an invisible character beyond U+FFFF, such as a tag
    // character at U+E0020, would otherwise be seen as two surrogates, whose category is none of
    // the three below. For an empty text all_of() is true, so it counts as showing nothing.
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint codePoint) {
        // One character of another category is enough to make the text visible: " ." passes for
        // the full stop, while a space followed by a tab does not.
        const QChar::Category category = QChar::category(char32_t(codePoint));
        return category == QChar::Other_Format || category == QChar::Separator_Space ||
               category == QChar::Other_Control;
    });
}

// The refusals of all three public functions are made here, so they share one exit value,
// whichever check failed.
Refusal wrongCall(const QString& text)
{
    return Refusal{SendExit::BadInput, text};
}

} // namespace

// Expects the program name as the first element, as QCoreApplication::arguments() gives it; the
// parser skips that element. The order of the checks decides which message a call with several
// mistakes gets: unknown options, then help and version, then the number, then options that
// contradict each other.
ParsedCommandLine parseCommandLine(const QStringList& arguments, const CommandLineContext& context)
{
    QCommandLineParser parser;
    // A single dash before a word means a long option, so "-quiet" equals "--quiet". Short options
    // can't be bundled in return: "-qV" is looked up as one option named "qV" and refused.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Words of the message may look like options ("-5 Grad", "-h"): everything after the number is text.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // An option with a value name, the third argument, takes a value; those without one are
    // switches. The descriptions stay empty because the help comes from helpTemplate, not from the
    // parser.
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
    // Help and version are ordinary options here, so that their texts are returned to the caller
    // like any other result.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    parser.addOptions({login, prefix, passwordFile, passwordStdin, savePassword, replaceUnsupported,
                       allowEmpty, dryRun, proxy, quiet, help, version});

    // parse() reports an error by its return value, whereas process() would print a message and
    // end the program itself.
    if (!parser.parse(arguments)) {
        // The list is empty when the error is of another kind, such as "--login" as the last word
        // without its value; the general message covers that.
        const QStringList unknown = parser.unknownOptionNames();
        // The dash is rebuilt from the length of the name, since the parser gives names without
        // it: "x" is shown as „-x“, "foo" as „--foo“. Both values go into one arg() call, so a
        // "%1" within the name is not replaced again.
        return wrongCall((unknown.isEmpty() ? QStringLiteral("Falscher Aufruf.")
                                            : QStringLiteral("Unbekannte Option „%1%2“.")
                                                  .arg(unknown.first().size() == 1 ? QStringLiteral("-")
                                                                                   : QStringLiteral("--"),
                                                       unknown.first())) +
                         QLatin1Char('\n') + usageHint);
    }
    // Comes before the check for a number, so that "--help" alone gets an answer, even beside
    // options that exclude each other. The template is copied first because replace() changes the
    // string it is called on.
    if (parser.isSet(help))
        return Answer{QString(helpTemplate)
                          .replace(QStringLiteral("{PASSWORD-FILE}"), passwordFileHelp)
                          .replace(QStringLiteral("{UNATTENDED}"), unattendedHelp)
                          .replace(QStringLiteral("{EXAMPLES}"), examplesHelp)
                          .replace(QStringLiteral("{OPTIONS}"), context.optionsPath)
                          .replace(QStringLiteral("{END}"), context.endOfInputKeys)};
    if (parser.isSet(version))
        return Answer{QStringLiteral("kovasim-send %1").arg(context.version)};
    // Not const, because the number is taken off the front below. For "--prefix 0650 7654321 Bin
    // um sieben da" the list holds five words: the number and four of text.
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return wrongCall(QStringLiteral("Keine Nummer des Empfängers angegeben.\n") + usageHint);
    // Both name a source for the same password. With this check passed, at most one of the two
    // assignments to passwordSource below takes effect.
    if (parser.isSet(passwordFile) && parser.isSet(passwordStdin))
        return wrongCall(
            QStringLiteral("Geben Sie entweder --password-file oder --password-stdin an, nicht beide."));
    if (parser.isSet(savePassword) && !parser.isSet(passwordStdin) && !parser.isSet(passwordFile))
        return wrongCall(QStringLiteral("--save-password gilt nur für ein mit --password-file oder "
                                        "--password-stdin gelesenes Passwort."));
    // Standard input can supply the password or the text, not both. Fewer than two words means a
    // number without text; an empty word ("") counts as text, so it passes here.
    if (parser.isSet(passwordStdin) && positional.size() < 2)
        return wrongCall(QStringLiteral("Mit --password-stdin geben Sie den Text als Argument an; die "
                                        "Standardeingabe liefert dann das Passwort."));

    // Login, prefix and message stay without a value unless given, which differs from an empty
    // value: --login "" hides the stored login and ends in sendOrderFor()'s refusal. If an option
    // is repeated, value() returns its last value.
    CommandOrder order;
    if (parser.isSet(login))
        order.login = parser.value(login);
    if (parser.isSet(prefix))
        order.prefix = parser.value(prefix);
    // Removes the number, so that what remains in the list is the text alone.
    order.number = positional.takeFirst();
    // An empty word is a text too: an empty SMS meant, where --allow-empty lets it go.
    if (!positional.isEmpty())
        order.message = composedMessage(positional.join(QLatin1Char(' ')));
    if (parser.isSet(passwordStdin))
        order.passwordSource = PasswordSource::StandardInput;
    if (parser.isSet(passwordFile)) {
        // Just the path is noted here; the file is not opened, so a wrong path goes unnoticed at
        // this point.
        order.passwordSource = PasswordSource::File;
        order.passwordFile = parser.value(passwordFile);
    }
    order.savePassword = parser.isSet(savePassword);
    order.dryRun = parser.isSet(dryRun);
    order.quiet = parser.isSet(quiet);
    order.allowEmpty = parser.isSet(allowEmpty);
    order.replaceUnsupported = parser.isSet(replaceUnsupported);
    // An absent option is passed as nullopt and not as an empty string, because --proxy "" has a
    // meaning of its own: connect directly, whatever the environment says.
    const ProxyChoice through = chooseProxy(
        context.gatewayHost, parser.isSet(proxy) ? std::optional(parser.value(proxy)) : std::nullopt,
        context.environment);
    if (!through.refusal.isEmpty())
        return wrongCall(through.refusal + QStringLiteral(" Es wurde nichts gesendet."));
    order.proxyHost = through.host;
    order.proxyPort = through.port;
    return order;
}

// What the window asks of its fields comes from the command line or Options.ini here: on a machine where
// the window never ran, a script learns which option it lacks.
std::variant<SendOrder, Refusal> sendOrderFor(const CommandOrder& order, const StoredOptions& stored,
                                              const QString& optionsPath)
{
    // The number has to be set before the prefix, which may be looked up by it. An order without
    // text gets an empty message and is not refused for it here; that is left to messageRefusal().
    SendOrder send;
    send.login = order.login.value_or(stored.username);
    send.number = order.number;
    send.prefix = order.prefix ? *order.prefix : prefixFromRecentRecipients(stored.recipients, send.number);
    send.message = order.message.value_or(QString());
    // This check and the next come before checkSendInput() so that the message can name the option
    // and the settings file that would supply the value.
    if (send.login.isEmpty())
        return wrongCall(
            QStringLiteral("Kein Login: Geben Sie ihn mit --login NUMMER an (Ihre Handynummer). Ohne "
                           "--login gilt der Login (Username) aus dieser Datei, und dort steht keiner:\n"
                           "  %1")
                .arg(optionsPath));
    // With an empty number there is nothing to look up, and a message naming that number would
    // make no sense, so this case goes on to checkSendInput().
    if (send.prefix.isEmpty() && !send.number.isEmpty())
        return wrongCall(
            QStringLiteral("Keine Vorwahl: Geben Sie sie mit --prefix VORWAHL an, etwa 0650 oder "
                           "0043650. Ohne --prefix gilt die Vorwahl des letzten Empfängers mit der "
                           "Nummer %1 aus dieser Datei, und dort steht keiner mit ihr:\n  %2")
                .arg(send.number, optionsPath));
    // The password is not known yet; a stand-in passes its check, which asks only that there is one.
    const SendInputCheck check = checkSendInput(send.login, QStringLiteral("***"), send.prefix, send.number);
    if (check.refusal)
        return wrongCall(displayText(*check.refusal));
    // The prefix goes on in the form the check returned, which may differ from what was typed or
    // stored; login and number stay as they were.
    send.prefix = check.prefix;
    return send;
}

// A script that meant to send something and got nothing (a command that failed before the pipe) must not
// send an empty SMS and report success.
std::optional<Refusal> messageRefusal(const QString& message, const CommandOrder& order)
{
    // Each of the two checks has its own option, and one does not lift the other: a zero-width
    // space sent with --allow-empty still has to pass the check of the character set below.
    if (showsNothing(message) && !order.allowEmpty)
        return wrongCall(QStringLiteral(
            "Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, "
            "Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche "
            "SMS gesendet werden, geben Sie --allow-empty an."));
    if (!unsupportedCharacters(message).isEmpty() && !order.replaceUnsupported)
        return wrongCall(
            unsupportedCharactersMessage(message, Isolation::Plain) +
            QStringLiteral("\nÄndern Sie den Text, oder senden Sie ihn mit --replace-unsupported trotzdem "
                           "so."));
    // No value means that nothing speaks against sending the text.
    return std::nullopt;
}

} // namespace kovasim
