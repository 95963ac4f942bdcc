// kovasim-send as a script runs it: a real process, copied with its own Options.ini into a folder of its
// own, talking to the gateway simulator in this process. Runs inside a private D-Bus session with its
// own keyring (with-keyring.sh), so the password store is the real one.
#include "GatewaySim.h"
#include "settings/Options.h"
#include "settings/Settings.h"
#include "TestFiles.h"
#include "TestPasswords.h"
#include "TestSupport.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

using namespace kovasim;
using Fault = GatewaySim::Fault;

namespace {

constexpr int waitBoundMs = 20000;
const QByteArray login = "06501234567";
const QByteArray password = "geheim";
const QByteArray optionsText = "[Userdata]\r\nUsername=06501234567\r\n[To]\r\nNumber1=0043664 1234567\r\n";
#ifdef Q_OS_WIN
constexpr int connectionRefused = WSAECONNREFUSED;
#else
constexpr int connectionRefused = ECONNREFUSED;
#endif

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// How the gateway is reached in a row.
enum class Route { Simulator, ClosedPort };

} // namespace
Q_DECLARE_METATYPE(Route)

class TestSendCommand : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void exitStatus_data();
    void exitStatus();
    void dryRunShowsTheRequestsAndSendsNothing();
    void passwordFromTheStore();
    void passwordSavedWhenAsked();
    void storeThatIsNotThereTellsWhy_data();
    void storeThatIsNotThereTellsWhy();
    void requestsAreTheWindowsBytes();

private:
    Run run(const QStringList& arguments, const QByteArray& input = {}, quint16 port = 0,
            const QString& busAddress = QString());
    QString program() const { return m_dir->filePath(QStringLiteral("kovasim-send")); }
    QString optionsPath() const { return m_dir->filePath(QStringLiteral("Options.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GatewaySim> m_sim;
};

void TestSendCommand::initTestCase()
{
    setProgramTitle(QStringLiteral("kovasim-sms"));
}

// A portable copy in a folder of its own, with its settings file beside it.
void TestSendCommand::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::copy(QStringLiteral(KOVASIM_SEND_PATH), program()));
    QVERIFY(putFile(optionsPath(), optionsText));
    m_sim = std::make_unique<GatewaySim>();
    GatewaySim::Config config;
    config.accounts = {{login, password}};
    config.host = "127.0.0.1";
    m_sim->setConfig(config);
    QVERIFY(m_sim->listen());
}

// busAddress: another session bus than the keyring's, for a credential store that is not there.
Run TestSendCommand::run(const QStringList& arguments, const QByteArray& input, quint16 port,
                         const QString& busAddress)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOVASIM_TEST_GATEWAY"),
                       QStringLiteral("127.0.0.1:%1").arg(port ? port : m_sim->port()));
    if (!busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(environment);
    process.start(program(), arguments);
    Run result;
    if (!process.waitForStarted(waitBoundMs))
        return result;
    process.write(input);
    process.closeWriteChannel();
    // The simulator lives in this process: its events must run while the child waits for it.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, waitBoundMs))
        process.kill();
    process.waitForFinished(waitBoundMs);
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void TestSendCommand::exitStatus_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("sentText"); // what the simulator took as the SMS; empty when none went out
    QTest::addColumn<QStringList>("recipients"); // the list in Options.ini afterwards

    const QStringList before{"0043664 1234567"};
    const QStringList after{"0043650 7654321", "0043664 1234567"};
    const Route sim = Route::Simulator;
    const QByteArray secret = password + "\n";
    const QByteArray recipientMessage = "Geben Sie die Zielnummer ein!\nAchten Sie darauf keine Leerzeichen zu verwenden\n";
    QTest::newRow("text from the arguments") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hallo", "Welt"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Hallo Welt\r" << after;
    QTest::newRow("text from standard input, lines kept") << QStringList{"--prefix", "0043650", "7654321"} << QByteArray("Zeile eins, ganz lang und länger als ein Feld breit wäre\nZeile zwei\n") << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Zeile eins, ganz lang und länger als ein Feld breit wäre\rZeile zwei\r" << after;
    QTest::newRow("prefix of a recent recipient") << QStringList{"--password-stdin", "1234567", "Hi"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Hi\r" << before;
    QTest::newRow("gateway refuses the send") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << secret << Fault::RefuseSend << sim << 1 << QByteArray() << QByteArray("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben\n") << "" << before;
    QTest::newRow("wrong password") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << QByteArray("falsch\n") << Fault::None << sim << 1 << QByteArray() << QByteArray("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben\n") << "" << before;
    QTest::newRow("number with a blank") << QStringList{"--password-stdin", "--prefix", "0650", "765 4321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << recipientMessage << "" << before;
    QTest::newRow("unknown number, no prefix") << QStringList{"--password-stdin", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << recipientMessage << "" << before;
    QTest::newRow("short prefix without 0") << QStringList{"--password-stdin", "--prefix", "650", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Kontrollieren Sie die Vorwahl!\nAkzeptierte Formen: zB.: 0650 oder 0043650\n") << "" << before;
    QTest::newRow("empty login") << QStringList{"--login", "", "--password-stdin", "--prefix", "0650", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Geben Sie Ihre Zugangsdaten ein!\nForm:\nUser: 06501234567\nPasswort: Ihr Kovasim MailBox-Passwort\n") << "" << before;
    QTest::newRow("unknown option") << QStringList{"--passwort", "7654321"} << QByteArray() << Fault::None << sim << 2 << QByteArray() << QByteArray("Unbekannte Option: --passwort.\nAufruf: kovasim-send [Optionen] NUMMER [TEXT …]; mehr mit --help.\n") << "" << before;
    QTest::newRow("password from standard input, text too") << QStringList{"--password-stdin", "--prefix", "0650", "7654321"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Mit --password-stdin kommt der Text als Argument, nicht von der Standardeingabe.\n") << "" << before;
    QTest::newRow("no connection") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << secret << Fault::None << Route::ClosedPort << 3 << QByteArray() << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist nicht erreichbar (Verbindung abgelehnt). Prüfen Sie die Internetverbindung.\n").arg(connectionRefused).toUtf8() << "" << before;
    QTest::newRow("no password in the store") << QStringList{"--login", "06509999999", "--prefix", "0650", "7654321", "Hi"} << QByteArray() << Fault::None << sim << 4 << QByteArray() << QByteArray("Kein Passwort: der Passwortspeicher des Systems hat keines für diesen Login. Geben Sie es mit --password-stdin an.\n") << "" << before;
    QTest::newRow("empty password line") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << QByteArray("\n") << Fault::None << sim << 4 << QByteArray() << QByteArray("Kein Passwort: die erste Zeile der Standardeingabe ist leer.\n") << "" << before;
    // clang-format on
}

// Standard error stays empty on success: no progress lines where no one watches a terminal.
void TestSendCommand::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(Fault, fault);
    QFETCH(Route, route);
    QFETCH(QString, sentText);
    QFETCH(QStringList, recipients);
    GatewaySim::Config config = m_sim->config();
    config.fault = fault;
    m_sim->setConfig(config);
    quint16 port = 0;
    QTcpServer closed;
    if (route == Route::ClosedPort) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
        closed.close();
    }
    // The store holds the login's password, as the window leaves it; a row may give its own on stdin.
    Settings settings;
    QCOMPARE(
        writePassword(settings.passwordStore(), QString::fromLatin1(login), QString::fromLatin1(password)),
        PasswordStore::Result::Stored);

    const Run result = run(arguments, input, port);
    QTEST(result.status, "status");
    QTEST(result.out, "out");
    QTEST(result.err, "err");
    QCOMPARE(m_sim->messages().size(), sentText.isEmpty() ? 0 : 1);
    if (!sentText.isEmpty())
        QCOMPARE(m_sim->messages().first().text, sentText);
    QCOMPARE(parseOptions(fileContent(optionsPath())).recipients, recipients);
    QCOMPARE(parseOptions(fileContent(optionsPath())).username, QString::fromLatin1(login));
}

// The requests as they would go out, with "***" for the password and the cookie; nothing goes out.
void TestSendCommand::dryRunShowsTheRequestsAndSendsNothing()
{
    const Run result = run({"--dry-run", "--prefix", "0650", "7654321", "Hallo", "Welt"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    RequestFields fields;
    fields.login = QString::fromLatin1(login);
    fields.password = QStringLiteral("***");
    fields.prefix = QStringLiteral("0043650");
    fields.number = QStringLiteral("7654321");
    fields.messageLines = QStringList{QStringLiteral("Hallo Welt")};
    fields.cookie = "***";
    fields.host = "127.0.0.1";
    QCOMPARE(result.out, buildLoginRequest(fields) + buildConfirmRequest(fields) + buildSendRequest(fields));
    QVERIFY(result.out.contains("&pin=%2A%2A%2A"));
    QVERIFY(result.out.contains("Cookie: ***\r\n"));
    QCOMPARE(m_sim->connectionCount(), 0);
    QCOMPARE(fileContent(optionsPath()), optionsText);
}

// The store entry the window writes is the one the command line reads.
void TestSendCommand::passwordFromTheStore()
{
    Settings settings;
    QCOMPARE(
        writePassword(settings.passwordStore(), QString::fromLatin1(login), QString::fromLatin1(password)),
        PasswordStore::Result::Stored);
    const Run result = run({"--prefix", "0650", "7654321", "Aus", "dem", "Speicher"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(m_sim->messages().size(), 1);
    QCOMPARE(m_sim->messages().first().text, QStringLiteral("Aus dem Speicher\r"));
    QVERIFY(!fileContent(optionsPath()).contains(password));
}

void TestSendCommand::passwordSavedWhenAsked()
{
    Settings settings;
    QCOMPARE(writePassword(settings.passwordStore(), QString::fromLatin1(login), QString()),
             PasswordStore::Result::Stored);
    const Run result =
        run({"--password-stdin", "--save-password", "--prefix", "0650", "7654321", "Hi"}, password + "\n");
    QCOMPARE(result.status, 0);
    QCOMPARE(readPassword(settings.passwordStore(), QString::fromLatin1(login)),
             (ReadAnswer{PasswordStore::Result::Found, QString::fromLatin1(password)}));
    QVERIFY(!fileContent(optionsPath()).contains(password));
}

void TestSendCommand::storeThatIsNotThereTellsWhy_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // the line before the store's own words
    QTest::newRow("password to read") << QStringList{"--prefix", "0650", "7654321", "Hi"} << QByteArray() << 4 << QStringLiteral("Kein Passwort: der Passwortspeicher des Systems ist nicht erreichbar. Geben Sie es mit --password-stdin an.");
    QTest::newRow("password to save") << QStringList{"--password-stdin", "--save-password", "--prefix", "0650", "7654321", "Hi"} << password + "\n" << 0 << QStringLiteral("Das Passwort konnte nicht gespeichert werden: der Passwortspeicher des Systems hat es nicht angenommen.");
    // clang-format on
}

// The store's own reason follows the German line on standard error: what a user quotes when asking for help.
void TestSendCommand::storeThatIsNotThereTellsWhy()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const Run result = run(arguments, input, 0, QStringLiteral("unix:path=/nonexistent/kovasim-bus"));
    QTEST(result.status, "status");
    const QStringList lines = QString::fromUtf8(result.err).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), message);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Der Passwortspeicher meldet: ")) &&
                 lines.at(1).size() > QStringLiteral("Der Passwortspeicher meldet: ").size(),
             result.err.constData());
    QCOMPARE(lines.at(2), QString());
    QCOMPARE(m_sim->messages().size(), result.status == 0 ? 1 : 0);
}

// The same values typed into the window and given to the command line give the same bytes on the wire;
// only the cookie differs, since each login gets its own.
void TestSendCommand::requestsAreTheWindowsBytes()
{
    const QString message = QStringLiteral("Grüße & 50% mehr\nZweite Zeile");
    const Run result = run({"--password-stdin", "--prefix", "0650", "7654321", message}, password + "\n");
    QCOMPARE(result.status, 0);
    QCOMPARE(m_sim->requests().size(), 3);
    const QList<QByteArray> fromCommand = m_sim->requests();
    m_sim->clearLog();

    BoxWatcher boxes;
    TMainForm form;
    form.settings().setLocation({m_dir->filePath(QStringLiteral("window/Options.ini")), false});
    form.setGateway(QStringLiteral("127.0.0.1"), m_sim->port());
    FormControls controls(form);
    controls.fill(QString::fromLatin1(login), QString::fromLatin1(password), QStringLiteral("0650"),
                  QStringLiteral("7654321"), message);
    form.show();
    controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitBoundMs);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("SMS gesendet")});
    const QList<QByteArray> fromWindow = m_sim->requests();
    QCOMPARE(fromWindow.size(), 3);

    const auto withoutCookie = [](QByteArray request) {
        for (const QByteArray& key : {QByteArrayLiteral("jsessionid="), QByteArrayLiteral("Cookie: ")}) {
            const qsizetype start = request.indexOf(key);
            if (start < 0)
                continue;
            const qsizetype from = start + key.size();
            const qsizetype to = request.indexOf(key.startsWith('j') ? '&' : '\r', from);
            request.replace(from, to - from, "<cookie>");
        }
        return request;
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(withoutCookie(fromCommand.at(i)), withoutCookie(fromWindow.at(i)));
}

QTEST_MAIN(TestSendCommand)
#include "tst_send_command.moc"
