// kovasim-send's command line read in this process: what ends the command at once (the help, the version,
// a wrong call) with its status and its exact words, the order that the rest makes, and what Options.ini
// adds to it. The same program as a real process is tst_send_command's.
#include "cli/CommandLine.h"

#include <QTest>

using namespace kovasim;

namespace {

const QString optionsPath = QStringLiteral("/home/max/.config/kovasim-sms/Options.ini");
const QString usageHint =
    QStringLiteral("Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]; mehr mit --help.");

// The environment holds "NAME=value" entries, for the proxy.
ParsedCommandLine parsed(const QStringList& arguments, const QStringList& environment = {})
{
    CommandLineContext context{optionsPath, QStringLiteral("9.8.7"), QStringLiteral("Strg+D"),
                               QStringLiteral("websms.kovasim.example"), QProcessEnvironment()};
    for (const QString& variable : environment)
        context.environment.insert(variable.section(QLatin1Char('='), 0, 0),
                                   variable.section(QLatin1Char('='), 1));
    return parseCommandLine(QStringList{"kovasim-send"} + arguments, context);
}

// An order in one line, every field that is set named, for a table to hold.
QString described(const CommandOrder& order)
{
    QStringList parts{"number " + order.number};
    if (order.login)
        parts << "login „" + *order.login + "“";
    if (order.prefix)
        parts << "prefix „" + *order.prefix + "“";
    parts << (order.message ? "text „" + *order.message + "“" : QStringLiteral("text from standard input"));
    switch (order.passwordSource) {
    case PasswordSource::Store:
        parts << "password from the store";
        break;
    case PasswordSource::StandardInput:
        parts << "password from standard input";
        break;
    case PasswordSource::File:
        parts << "password from the file " + order.passwordFile;
        break;
    }
    const QList<std::pair<bool, const char*>> flags{{order.savePassword, "save the password"},
                                                    {order.dryRun, "dry run"},
                                                    {order.quiet, "quiet"},
                                                    {order.allowEmpty, "allow empty"},
                                                    {order.replaceUnsupported, "replace unsupported"}};
    for (const auto& [set, name] : flags)
        if (set)
            parts << QString::fromLatin1(name);
    if (!order.proxyHost.isEmpty())
        parts << QStringLiteral("proxy %1:%2").arg(order.proxyHost).arg(order.proxyPort);
    return parts.join(QStringLiteral("; "));
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void endsAtOnce_data();
    void endsAtOnce();
    void helpNamesThisCopysFileAndKeys_data();
    void helpNamesThisCopysFileAndKeys();
    void order_data();
    void order();
    void optionsIniFillsTheGaps_data();
    void optionsIniFillsTheGaps();
};

void TestCommandLine::endsAtOnce_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("status"); // 0: an answer on standard output; else a refusal on standard error
    QTest::addColumn<QString>("text");

    const QString noNumber = "Keine Nummer des Empfängers angegeben.\n" + usageHint;
    const QString wrongCall = "Falscher Aufruf.\n" + usageHint;
    const QString stdinNeedsText = "Mit --password-stdin geben Sie den Text als Argument an; die Standardeingabe liefert dann das Passwort.";
    QTest::newRow("--version") << QStringList{"--version"} << QStringList() << 0 << "kovasim-send 9.8.7";
    QTest::newRow("-V before a number and a text") << QStringList{"-V", "7654321", "Hi"} << QStringList() << 0 << "kovasim-send 9.8.7";
    QTest::newRow("-V before a conflict") << QStringList{"-V", "--password-stdin", "--password-file", "pw"} << QStringList() << 0 << "kovasim-send 9.8.7";
    // A wrong word anywhere before the number is named before any answer is given.
    QTest::newRow("unknown long option") << QStringList{"--passwort", "7654321"} << QStringList() << 2 << "Unbekannte Option „--passwort“.\n" + usageHint;
    QTest::newRow("unknown short option") << QStringList{"-x", "7654321", "Hi"} << QStringList() << 2 << "Unbekannte Option „-x“.\n" + usageHint;
    QTest::newRow("unknown option before --help") << QStringList{"--passwort", "--help"} << QStringList() << 2 << "Unbekannte Option „--passwort“.\n" + usageHint;
    QTest::newRow("--help after an unknown option") << QStringList{"--help", "--pasword-stdin"} << QStringList() << 2 << "Unbekannte Option „--pasword-stdin“.\n" + usageHint;
    QTest::newRow("--login without its value") << QStringList{"--login"} << QStringList() << 2 << wrongCall;
    QTest::newRow("--proxy without its value") << QStringList{"--proxy"} << QStringList() << 2 << wrongCall;
    QTest::newRow("a value for an option that takes none") << QStringList{"--dry-run=ja", "7654321", "Hi"} << QStringList() << 2 << wrongCall;
    QTest::newRow("nothing") << QStringList() << QStringList() << 2 << noNumber;
    QTest::newRow("options only") << QStringList{"--dry-run", "--prefix", "0650"} << QStringList() << 2 << noNumber;
    QTest::newRow("-- alone") << QStringList{"--"} << QStringList() << 2 << noNumber;
    // The option takes the next word, whatever it looks like.
    QTest::newRow("--login takes the number as its value") << QStringList{"--login", "7654321"} << QStringList() << 2 << noNumber;
    QTest::newRow("two sources of the password") << QStringList{"--password-stdin", "--password-file", "pw", "7654321", "Hi"} << QStringList() << 2 << "Geben Sie entweder --password-file oder --password-stdin an, nicht beide.";
    QTest::newRow("--save-password with the store's password") << QStringList{"--save-password", "7654321", "Hi"} << QStringList() << 2 << "--save-password gilt nur für ein mit --password-file oder --password-stdin gelesenes Passwort.";
    QTest::newRow("--password-stdin without a text") << QStringList{"--password-stdin", "--prefix", "0650", "7654321"} << QStringList() << 2 << stdinNeedsText;
    QTest::newRow("an HTTPS proxy") << QStringList{"--proxy", "https://proxy.example:3128", "7654321", "Hi"} << QStringList() << 2 << "--proxy nennt den Proxy „https://proxy.example:3128“; nur ein HTTP-Proxy der Form http://RECHNER[:PORT] geht. Es wurde nichts gesendet.";
    QTest::newRow("http_proxy with a password") << QStringList{"7654321", "Hi"} << QStringList{"http_proxy=http://max:geheim@proxy.example:3128"} << 2 << "Die Umgebungsvariable http_proxy nennt den Proxy „http://proxy.example:3128“ mit Benutzer oder Passwort. Ein Proxy, der eine Anmeldung verlangt, geht nicht: Sie würde die Anfragen verändern. Es wurde nichts gesendet.";
    // The first wrong thing in the order of the checks is the one named.
    QTest::newRow("a wrong proxy and no text for --password-stdin") << QStringList{"--proxy", "https://proxy.example", "--password-stdin", "7654321"} << QStringList() << 2 << stdinNeedsText;
    // clang-format on
}

void TestCommandLine::endsAtOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(int, status);
    QFETCH(QString, text);
    const ParsedCommandLine result = parsed(arguments, environment);
    if (status == 0) {
        const auto* answer = std::get_if<Answer>(&result);
        QVERIFY(answer);
        QCOMPARE(answer->text, text);
    } else {
        const auto* refusal = std::get_if<Refusal>(&result);
        QVERIFY(refusal);
        QCOMPARE(int(refusal->status), status);
        QCOMPARE(refusal->text, text);
    }
}

void TestCommandLine::helpNamesThisCopysFileAndKeys_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("-h") << QStringList{"-h"};
    QTest::newRow("--help after --version") << QStringList{"--version", "--help"};
    QTest::newRow("-h before a conflict") << QStringList{"--password-stdin", "--password-file", "pw", "-h"};
    QTest::newRow("-h before a number and a text") << QStringList{"-h", "7654321", "Hi"};
}

// The help is a text of the program's own (the manual pages test it whole); what it takes from its
// context is the settings file of this copy and the keys that end typed input, and no placeholder is left.
void TestCommandLine::helpNamesThisCopysFileAndKeys()
{
    QFETCH(QStringList, arguments);
    const ParsedCommandLine result = parsed(arguments);
    const auto* answer = std::get_if<Answer>(&result);
    QVERIFY(answer);
    QVERIFY(
        answer->text.startsWith(QStringLiteral("Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]\n")));
    QVERIFY(answer->text.endsWith(QLatin1Char('\n')));
    QVERIFY(answer->text.contains(QStringLiteral("\n  ") + optionsPath + QStringLiteral("\n")));
    QVERIFY(answer->text.contains(QStringLiteral("bis Strg+D am Anfang einer Zeile")));
    QVERIFY2(!answer->text.contains(QLatin1Char('{')), qPrintable(answer->text));
}

void TestCommandLine::order_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("order");

    QTest::newRow("number and text") << QStringList{"7654321", "Hallo", "Welt"} << QStringList() << "number 7654321; text „Hallo Welt“; password from the store";
    QTest::newRow("text from standard input") << QStringList{"--prefix", "0650", "7654321"} << QStringList() << "number 7654321; prefix „0650“; text from standard input; password from the store";
    QTest::newRow("an empty word is an empty text") << QStringList{"--allow-empty", "7654321", ""} << QStringList() << "number 7654321; text „“; password from the store; allow empty";
    // Everything after the number is text, however much of it looks like an option.
    QTest::newRow("options after the number") << QStringList{"7654321", "-h", "--dry-run", "-5", "Grad"} << QStringList() << "number 7654321; text „-h --dry-run -5 Grad“; password from the store";
    QTest::newRow("-- before the number and in the text") << QStringList{"--prefix", "0650", "--", "7654321", "--", "-x"} << QStringList() << "number 7654321; prefix „0650“; text „-- -x“; password from the store";
    QTest::newRow("-- before a number that looks like an option") << QStringList{"--", "-7654321", "Hi"} << QStringList() << "number -7654321; text „Hi“; password from the store";
    QTest::newRow("a long option with one dash") << QStringList{"-login", "06641234567", "-prefix", "0650", "7654321", "Hi"} << QStringList() << "number 7654321; login „06641234567“; prefix „0650“; text „Hi“; password from the store";
    // Given empty is not left out: Options.ini does not fill it in.
    QTest::newRow("--login and --prefix given empty") << QStringList{"--login", "", "--prefix", "", "7654321", "Hi"} << QStringList() << "number 7654321; login „“; prefix „“; text „Hi“; password from the store";
    QTest::newRow("the text composed") << QStringList{"7654321", QStringLiteral("Cafe\u0301")} << QStringList() << QStringLiteral("number 7654321; text „Café“; password from the store");
    QTest::newRow("every flag") << QStringList{"--password-stdin", "--save-password", "--dry-run", "-q", "--allow-empty", "--replace-unsupported", "7654321", "Hi"} << QStringList() << "number 7654321; text „Hi“; password from standard input; save the password; dry run; quiet; allow empty; replace unsupported";
    QTest::newRow("--password-file, --quiet") << QStringList{"--password-file", "/home/max/pw", "--quiet", "7654321"} << QStringList() << "number 7654321; text from standard input; password from the file /home/max/pw; quiet";
    QTest::newRow("http_proxy") << QStringList{"7654321", "Hi"} << QStringList{"http_proxy=http://proxy.example:3128"} << "number 7654321; text „Hi“; password from the store; proxy proxy.example:3128";
    QTest::newRow("--proxy over http_proxy") << QStringList{"--proxy", "http://other.example", "7654321", "Hi"} << QStringList{"http_proxy=http://proxy.example:3128"} << "number 7654321; text „Hi“; password from the store; proxy other.example:1080";
    QTest::newRow("--proxy \"\" over http_proxy") << QStringList{"--proxy", "", "7654321", "Hi"} << QStringList{"http_proxy=http://proxy.example:3128"} << "number 7654321; text „Hi“; password from the store";
    // clang-format on
}

void TestCommandLine::order()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    const ParsedCommandLine result = parsed(arguments, environment);
    const auto* order = std::get_if<CommandOrder>(&result);
    QVERIFY2(order, std::holds_alternative<Refusal>(result) ? qPrintable(std::get<Refusal>(result).text)
                                                            : "an answer");
    QTEST(described(*order), "order");
}

void TestCommandLine::optionsIniFillsTheGaps_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("username"); // in Options.ini
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("refusal"); // empty: the send goes on with this login and prefix
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("prefix");

    const QString noLogin = "Kein Login: Geben Sie ihn mit --login NUMMER an (Ihre Handynummer). Ohne --login gilt der Login (Username) aus dieser Datei, und dort steht keiner:\n  " + optionsPath;
    const QString noPrefix = "Keine Vorwahl: Geben Sie sie mit --prefix VORWAHL an, etwa 0650 oder 0043650. Ohne --prefix gilt die Vorwahl des letzten Empfängers mit der Nummer 7654321 aus dieser Datei, und dort steht keiner mit ihr:\n  " + optionsPath;
    const QString badNumber = "Geben Sie die Zielnummer ein!\nAchten Sie darauf keine Leerzeichen zu verwenden";
    const QString badPrefix = "Kontrollieren Sie die Vorwahl!\nAkzeptierte Formen: zB.: 0650 oder 0043650";
    const QStringList recent{"0043664 1111111", "0043650 7654321", "0043699 7654321"};
    QTest::newRow("login and prefix from Options.ini") << QStringList{"7654321", "Hi"} << "06501234567" << recent << "" << "06501234567" << "0043650";
    QTest::newRow("--login and --prefix over Options.ini") << QStringList{"--login", "06649999999", "--prefix", "0676", "7654321", "Hi"} << "06501234567" << recent << "" << "06649999999" << "0043676";
    QTest::newRow("no login anywhere") << QStringList{"--prefix", "0650", "7654321", "Hi"} << "" << recent << noLogin << "" << "";
    QTest::newRow("--login given empty") << QStringList{"--login", "", "7654321", "Hi"} << "06501234567" << recent << noLogin << "" << "";
    QTest::newRow("a number no recent recipient has") << QStringList{"7654321", "Hi"} << "06501234567" << QStringList{"0043664 1111111"} << noPrefix << "" << "";
    QTest::newRow("--prefix given empty") << QStringList{"--prefix", "", "7654321", "Hi"} << "06501234567" << recent << noPrefix << "" << "";
    // The window's own checks and words follow, their line breaks as a terminal shows them.
    QTest::newRow("no login and no prefix: the login first") << QStringList{"7654321", "Hi"} << "" << QStringList() << noLogin << "" << "";
    QTest::newRow("a blank in the number") << QStringList{"--prefix", "0650", "765 4321", "Hi"} << "06501234567" << recent << badNumber << "" << "";
    QTest::newRow("an empty number") << QStringList{"--prefix", "0650", "", "Hi"} << "06501234567" << recent << badNumber << "" << "";
    QTest::newRow("an empty number and no prefix") << QStringList{"", "Hi"} << "06501234567" << recent << badNumber << "" << "";
    QTest::newRow("a short prefix without 0") << QStringList{"--prefix", "650", "7654321", "Hi"} << "06501234567" << recent << badPrefix << "" << "";
    // clang-format on
}

// What the command line leaves out comes from Options.ini, as the window would have it in its fields.
void TestCommandLine::optionsIniFillsTheGaps()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, username);
    QFETCH(QStringList, recipients);
    QFETCH(QString, refusal);
    const ParsedCommandLine result = parsed(arguments);
    const auto* order = std::get_if<CommandOrder>(&result);
    QVERIFY(order);
    const std::variant<SendOrder, Refusal> send =
        sendOrderFor(*order, StoredOptions{username, QString(), recipients}, optionsPath);
    if (!refusal.isEmpty()) {
        const auto* refused = std::get_if<Refusal>(&send);
        QVERIFY(refused);
        QCOMPARE(refused->status, SendExit::BadInput);
        QCOMPARE(refused->text, refusal);
        return;
    }
    const auto* accepted = std::get_if<SendOrder>(&send);
    QVERIFY2(accepted, accepted ? "" : qPrintable(std::get<Refusal>(send).text));
    QTEST(accepted->login, "login");
    QTEST(accepted->prefix, "prefix");
    QCOMPARE(accepted->number, QStringLiteral("7654321"));
    QCOMPARE(accepted->message, QStringLiteral("Hi"));
    QVERIFY(accepted->password.isEmpty());
}

QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
