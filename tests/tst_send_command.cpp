// kovasim-send as a script runs it: a real process, copied with its own Options.ini into a folder of its
// own, talking to the gateway simulator in this process. Runs inside a private D-Bus session with its
// own keyring (with-keyring.sh), so the password store is the real one; a cron job's environment leaves
// that session out, and a person at a terminal is a real pseudo-terminal (script(1)).
#include "cli/Proxy.h"
#include "CommandRun.h"
#include "core/Windows1252.h"
#include "GatewayFaults.h"
#include "GatewaySim.h"
#include "session/Message.h"
#include "settings/Options.h"
#include "settings/Settings.h"
#include "TestAccounts.h"
#include "TestFiles.h"
#include "TestPasswords.h"
#include "TestSupport.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#endif

using namespace kovasim;
using Fault = GatewaySim::Fault;

namespace {

using commandrun::waitBoundMs;
using namespace testaccounts;
const QByteArray optionsText = "[Userdata]\r\nUsername=06501234567\r\n[To]\r\nNumber1=0043664 1234567\r\n";
#ifdef Q_OS_WIN
constexpr int connectionRefused = WSAECONNREFUSED;
#else
constexpr int connectionRefused = ECONNREFUSED;
#endif

using commandrun::Exchange;
using commandrun::Run;
using commandrun::shellWords;

// How the gateway is reached in a row.
enum class Route { Simulator, ClosedPort };

// What stands at the place a password file is named by.
enum class PathKind { PlainFile, LinkToPlainFile, Directory, Fifo, Missing };

// How the program reaches the credential store: the test's private one, or none, as under cron where the
// session bus address is unset or names a bus that is gone.
enum class Store {
    Private,
    AddressUnset,
    AddressLeadsNowhere,
    BusWithoutService,     // a session bus of its own on which no Secret Service runs or can be started
    ServiceWithoutKeyring, // a Secret Service of its own with no keyring, and no one to ask for one
};

// Options.ini of the copy with its login and this list: the whole file, as a save leaves it.
QByteArray optionsWith(const QStringList& recipients)
{
    QByteArray text = "[Userdata]\r\nUsername=06501234567\r\n[To]\r\n";
    for (int i = 0; i < recipients.size(); ++i)
        text += "Number" + QByteArray::number(i + 1) + "=" + recipients.at(i).toLatin1() + "\r\n";
    return text;
}

} // namespace
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(kovasim::sim::FaultCase)
Q_DECLARE_METATYPE(PathKind)
Q_DECLARE_METATYPE(Store)

class TestSendCommand : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void exitStatus_data();
    void exitStatus();
    void faultOfTheGatewayGivesItsExitStatus_data();
    void faultOfTheGatewayGivesItsExitStatus();
    void proxyChoice_data();
    void proxyChoice();
    void throughAProxy_data();
    void throughAProxy();
    void dryRunShowsTheRequestsAndSendsNothing();
    void passwordFromTheStore();
    void passwordSavedWhenAsked();
    void requestsAreTheWindowsBytes_data();
    void requestsAreTheWindowsBytes();
    void endlessInputIsNeverReadWhole_data();
    void endlessInputIsNeverReadWhole();
    void withoutCredentialStore_data();
    void withoutCredentialStore();
    void passwordFile_data();
    void passwordFile();
    void helpNamesThisCopysSettingsFile();
    void cronExampleWorksWhereTheWindowNeverRan();
    void atATerminal_data();
    void atATerminal();
    void ctrlCAtThePromptLeavesTheEchoOn();
    void recipientFromTheCommandLineOutlivesTheWindowsClose();
    void interruptionSaysWhatBecameOfTheSms_data();
    void interruptionSaysWhatBecameOfTheSms();
    void signalTheCallerIgnoresStaysIgnored_data();
    void signalTheCallerIgnoresStaysIgnored();

private:
    Run run(const QStringList& arguments, const QByteArray& input = {}, quint16 port = 0,
            const QString& programPath = QString(),
            const QProcessEnvironment& environment = QProcessEnvironment());
    QProcessEnvironment environment(Store store) const;
    bool storePassword();
    Run atTerminal(const QString& command, const QList<Exchange>& exchanges, Store store);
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
    m_sim = listeningSimulator();
    QVERIFY(m_sim);
}

// The environment of the program, reaching the simulator and the store as the row says. A cron job has
// little more than HOME, PATH, LOGNAME and SHELL: no session bus, no display.
QProcessEnvironment TestSendCommand::environment(Store store) const
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment = system;
    if (store != Store::Private) {
        environment.clear();
        for (const char* name : {"HOME", "PATH", "LOGNAME", "SHELL"})
            environment.insert(QLatin1String(name), system.value(QLatin1String(name)));
        if (store == Store::AddressLeadsNowhere)
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus")));
    }
    environment.insert(QStringLiteral("KOVASIM_TEST_GATEWAY"),
                       QStringLiteral("127.0.0.1:%1").arg(m_sim->port()));
    return environment;
}

// The store holds the login's password, as the window leaves it.
bool TestSendCommand::storePassword()
{
    return writePassword(QString::fromLatin1(login), QString::fromLatin1(password)) ==
           PasswordJob::Result::Stored;
}

Run TestSendCommand::run(const QStringList& arguments, const QByteArray& input, quint16 port,
                         const QString& programPath, const QProcessEnvironment& environment)
{
    QProcessEnvironment used = environment.isEmpty() ? this->environment(Store::Private) : environment;
    if (port)
        used.insert(QStringLiteral("KOVASIM_TEST_GATEWAY"), QStringLiteral("127.0.0.1:%1").arg(port));
    return commandrun::runProgram(programPath.isEmpty() ? program() : programPath, arguments, input, used);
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
    QTest::newRow("unknown number, no prefix") << QStringList{"--password-stdin", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Keine Vorwahl: Geben Sie sie mit --prefix VORWAHL an, etwa 0650 oder 0043650. Ohne --prefix gilt die Vorwahl des letzten Empfängers mit der Nummer 7654321 aus dieser Datei, und dort steht keiner mit ihr:\n  {OPTIONS}\n") << "" << before;
    QTest::newRow("short prefix without 0") << QStringList{"--password-stdin", "--prefix", "650", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Kontrollieren Sie die Vorwahl!\nAkzeptierte Formen: zB.: 0650 oder 0043650\n") << "" << before;
    QTest::newRow("empty login") << QStringList{"--login", "", "--password-stdin", "--prefix", "0650", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Kein Login: Geben Sie ihn mit --login NUMMER an (Ihre Handynummer). Ohne --login gilt der Login (Username) aus dieser Datei, und dort steht keiner:\n  {OPTIONS}\n") << "" << before;
    QTest::newRow("unknown option") << QStringList{"--passwort", "7654321"} << QByteArray() << Fault::None << sim << 2 << QByteArray() << QByteArray("Unbekannte Option „--passwort“.\nAufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]; mehr mit --help.\n") << "" << before;
    QTest::newRow("password from standard input, text too") << QStringList{"--password-stdin", "--prefix", "0650", "7654321"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Mit --password-stdin geben Sie den Text als Argument an; die Standardeingabe liefert dann das Passwort.\n") << "" << before;
    QTest::newRow("no connection") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << secret << Fault::None << Route::ClosedPort << 3 << QByteArray() << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist nicht erreichbar (Verbindung abgelehnt). Prüfen Sie die Internetverbindung.\n").arg(connectionRefused).toUtf8() << "" << before;
    QTest::newRow("no password in the store") << QStringList{"--login", "06509999999", "--prefix", "0650", "7654321", "Hi"} << QByteArray() << Fault::None << sim << 4 << QByteArray() << QByteArray("Kein Passwort: Der Passwortspeicher des Systems hat keines für den Login 06509999999. Geben Sie es mit --password-file DATEI oder --password-stdin an.\n") << "" << before;
    QTest::newRow("empty password line") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << QByteArray("\n") << Fault::None << sim << 4 << QByteArray() << QByteArray("Kein Passwort: Die erste Zeile der Standardeingabe ist leer.\n") << "" << before;
    // Everything after the number is the text, however much of it looks like an option.
    const QStringList prefixed{"--password-stdin", "--prefix", "0650", "7654321"};
    QTest::newRow("-h in the text") << prefixed + QStringList{"Treffen", "-h", "morgen"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Treffen -h morgen\r" << after;
    QTest::newRow("--dry-run in the text") << prefixed + QStringList{"kein", "--dry-run", "test"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "kein --dry-run test\r" << after;
    QTest::newRow("--prefix in the text") << prefixed + QStringList{"neue", "--prefix", "0699", "Nummer"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "neue --prefix 0699 Nummer\r" << after;
    QTest::newRow("a negative number in the text") << prefixed + QStringList{"Es", "hat", "-5", "Grad"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Es hat -5 Grad\r" << after;
    QTest::newRow("-V in the text") << prefixed + QStringList{"Version", "-V"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Version -V\r" << after;
    QTest::newRow("-- before the number") << QStringList{"--password-stdin", "--prefix", "0650", "--", "7654321", "--", "-x"} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "-- -x\r" << after;
    // Characters outside the gateway's code page are named and refused, unless they are to go as "?".
    QTest::newRow("characters outside the code page") << prefixed + QStringList{QStringLiteral("Cześć 😀")} << secret << Fault::None << sim << 2 << QByteArray() << QStringLiteral("Diese Zeichen gibt es im Zeichensatz des Gateways nicht: „ś“ (U+015B), „ć“ (U+0107), „😀“ (U+1F600).\n3 Zeichen kommen als „?“ an.\nÄndern Sie den Text, oder senden Sie ihn mit --replace-unsupported trotzdem so.\n").toUtf8() << "" << before;
    QTest::newRow("characters outside the code page, replaced") << QStringList{"--replace-unsupported"} + prefixed + QStringList{QStringLiteral("Cześć 😀")} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << "Cze?? ?\r" << after;
    QTest::newRow("a password line longer than a password") << prefixed + QStringList{"Hi"} << QByteArray(5000, 'x') + "\n" << Fault::None << sim << 2 << QByteArray() << QByteArray("Die erste Zeile der Standardeingabe ist länger als 4096 Bytes: Das ist kein Passwort.\n") << "" << before;
    // What a script did not mean: a text that came out empty, a password the gateway would not get right.
    QTest::newRow("empty text from standard input") << QStringList{"--prefix", "0650", "7654321"} << QByteArray() << Fault::None << sim << 2 << QByteArray() << QByteArray("Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche SMS gesendet werden, geben Sie --allow-empty an.\n") << "" << before;
    QTest::newRow("a line break alone from standard input") << QStringList{"--prefix", "0650", "7654321"} << QByteArray("\n") << Fault::None << sim << 2 << QByteArray() << QByteArray("Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche SMS gesendet werden, geben Sie --allow-empty an.\n") << "" << before;
    // Nothing a reader would see is no text either: a soft hyphen, blanks of any width, a zero-width space.
    QTest::newRow("a soft hyphen alone") << prefixed + QStringList{QStringLiteral("\u00AD")} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche SMS gesendet werden, geben Sie --allow-empty an.\n") << "" << before;
    QTest::newRow("a no-break space, a tab and a line break") << QStringList{"--prefix", "0650", "7654321"} << QStringLiteral("\u00A0\t\n").toUtf8() << Fault::None << sim << 2 << QByteArray() << QByteArray("Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche SMS gesendet werden, geben Sie --allow-empty an.\n") << "" << before;
    QTest::newRow("a zero-width space and a no-break space") << prefixed + QStringList{QStringLiteral("\u200B\u00A0")} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Der Text der SMS ist leer oder zeigt nichts: Er besteht nur aus Leerzeichen, Zeilenumbrüchen oder unsichtbaren Zeichen. Es wurde nichts gesendet; soll eine solche SMS gesendet werden, geben Sie --allow-empty an.\n") << "" << before;
    QTest::newRow("a soft hyphen meant") << QStringList{"--allow-empty"} + prefixed + QStringList{QStringLiteral("\u00AD")} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << QStringLiteral("\u00AD\r") << after;
    // A NUL byte is in no password: it would be cut off or put on the wire as it is.
    QTest::newRow("a password with a NUL byte") << prefixed + QStringList{"Hi"} << QByteArray("geh\0eim\n", 8) << Fault::None << sim << 2 << QByteArray() << QByteArray("Die erste Zeile der Standardeingabe enthält ein NUL-Zeichen (Byte 0), das in keinem Passwort steht. Es wurde nichts gesendet.\n") << "" << before;
    QTest::newRow("a blank SMS meant") << QStringList{"--allow-empty", "--password-stdin", "--prefix", "0650", "7654321", " "} << secret << Fault::None << sim << 0 << QByteArray("SMS gesendet\n") << QByteArray() << " \r" << after;
    QTest::newRow("a password outside the code page") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << QStringLiteral("geheim€ł\n").toUtf8() << Fault::None << sim << 2 << QByteArray() << QByteArray("Die erste Zeile der Standardeingabe enthält Zeichen, die es im Zeichensatz des Gateways nicht gibt: Das Passwort käme verfälscht an. Es wurde nichts gesendet.\n") << "" << before;
    QTest::newRow("a password that is no UTF-8") << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << QByteArray("geh\xFF\xFEim\n") << Fault::None << sim << 2 << QByteArray() << QByteArray("Die erste Zeile der Standardeingabe ist kein UTF-8-Text; das Passwort ließe sich so nicht richtig senden.\n") << "" << before;
    // One limit for the password itself, whichever line end follows it; the gateway then refuses it.
    QTest::newRow("a password of 4096 bytes and LF") << prefixed + QStringList{"Hi"} << QByteArray(4096, 'x') + "\n" << Fault::None << sim << 1 << QByteArray() << QByteArray("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben\n") << "" << before;
    QTest::newRow("a password of 4096 bytes and CR LF") << prefixed + QStringList{"Hi"} << QByteArray(4096, 'x') + "\r\n" << Fault::None << sim << 1 << QByteArray() << QByteArray("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben\n") << "" << before;
    QTest::newRow("a password of 4097 bytes and CR LF") << prefixed + QStringList{"Hi"} << QByteArray(4097, 'x') + "\r\n" << Fault::None << sim << 2 << QByteArray() << QByteArray("Die erste Zeile der Standardeingabe ist länger als 4096 Bytes: Das ist kein Passwort.\n") << "" << before;
    QTest::newRow("a text longer than any SMS on standard input") << QStringList{"--prefix", "0650", "7654321"} << QByteArray(70000, 'x') << Fault::None << sim << 2 << QByteArray() << QByteArray("Der Text auf der Standardeingabe ist länger als 65536 Bytes.\n") << "" << before;
    // What a cron job or a script asks for: nothing on standard output when all goes well, errors as ever.
    QTest::newRow("--quiet, sent") << QStringList{"--quiet"} + prefixed + QStringList{"Hi"} << secret << Fault::None << sim << 0 << QByteArray() << QByteArray() << "Hi\r" << after;
    QTest::newRow("-q, gateway refuses") << QStringList{"-q"} + prefixed + QStringList{"Hi"} << secret << Fault::RefuseSend << sim << 1 << QByteArray() << QByteArray("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben\n") << "" << before;
    QTest::newRow("--quiet, no connection") << QStringList{"--quiet"} + prefixed + QStringList{"Hi"} << secret << Fault::None << Route::ClosedPort << 3 << QByteArray() << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist nicht erreichbar (Verbindung abgelehnt). Prüfen Sie die Internetverbindung.\n").arg(connectionRefused).toUtf8() << "" << before;
    QTest::newRow("--quiet, bad number") << QStringList{"--quiet", "--password-stdin", "--prefix", "0650", "765 4321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << recipientMessage << "" << before;
    QTest::newRow("--quiet dry run: the checks and the status only") << QStringList{"--quiet", "--dry-run", "--prefix", "0650", "7654321", "Hi"} << QByteArray() << Fault::None << sim << 0 << QByteArray() << QByteArray() << "" << before;
    QTest::newRow("-V") << QStringList{"-V"} << QByteArray() << Fault::None << sim << 0 << QByteArray("kovasim-send " KOVASIM_VERSION "\n") << QByteArray() << "" << before;
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray() << Fault::None << sim << 0 << QByteArray("kovasim-send " KOVASIM_VERSION "\n") << QByteArray() << "" << before;
    QTest::newRow("two sources of the password") << QStringList{"--password-stdin", "--password-file", "pw", "--prefix", "0650", "7654321", "Hi"} << secret << Fault::None << sim << 2 << QByteArray() << QByteArray("Geben Sie entweder --password-file oder --password-stdin an, nicht beide.\n") << "" << before;
    QTest::newRow("--save-password with the store's password") << QStringList{"--save-password", "--prefix", "0650", "7654321", "Hi"} << QByteArray() << Fault::None << sim << 2 << QByteArray() << QByteArray("--save-password gilt nur für ein mit --password-file oder --password-stdin gelesenes Passwort.\n") << "" << before;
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
    QVERIFY(storePassword());

    const Run result = run(arguments, input, port);
    QTEST(result.status, "status");
    QTEST(result.out, "out");
    QFETCH(QByteArray, err);
    QCOMPARE(result.err, err.replace("{OPTIONS}", QDir::toNativeSeparators(optionsPath()).toUtf8()));
    QCOMPARE(m_sim->messages().size(), sentText.isEmpty() ? 0 : 1);
    if (!sentText.isEmpty())
        QCOMPARE(m_sim->messages().first().text, sentText);
    QCOMPARE(fileContent(optionsPath()), optionsWith(recipients));
}

void TestSendCommand::faultOfTheGatewayGivesItsExitStatus_data()
{
    QTest::addColumn<kovasim::sim::FaultCase>("fault");
    for (const kovasim::sim::FaultCase& fault : kovasim::sim::faultCases())
        QTest::newRow(qPrintable(fault.name())) << fault;
}

// Every fault of the simulator's table at every exchange, as a script sees what the send came to: the
// exit status, what the program says, and the recipient remembered only for a sent SMS.
void TestSendCommand::faultOfTheGatewayGivesItsExitStatus()
{
    QFETCH(kovasim::sim::FaultCase, fault);
    GatewaySim::Config config = m_sim->config();
    config.oversizedBytes = 2 * 1024 * 1024;
    fault.applyTo(config);
    m_sim->setConfig(config);
    // Short where the gateway never answers; the program's own for a reply in 1-byte pieces.
    QProcessEnvironment environment = this->environment(Store::Private);
    if (fault.row->fault == Fault::NeverAnswer)
        environment.insert(QStringLiteral("KOVASIM_TEST_TIME_LIMIT_MS"), QStringLiteral("1000"));
    const QByteArray timeLimit = "Asynchronous socket error 5.\n";
    const QByteArray unknown =
        QStringLiteral(
            "Ob die SMS gesendet wurde, ist nicht bekannt: Die Verbindung zum Gateway endete, bevor "
            "es vollständig geantwortet hatte.\nPrüfen Sie beim Empfänger, ob sie angekommen ist, "
            "bevor Sie sie noch einmal senden.\n")
            .toUtf8();
    int status = 0;
    QByteArray out;
    QByteArray err;
    switch (fault.decision()) {
    case kovasim::sim::Decision::Sent:
        out = "SMS gesendet\n";
        break;
    case kovasim::sim::Decision::Refused:
        status = 1;
        err = "Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben\n";
        break;
    case kovasim::sim::Decision::Unknown:
        status = 5;
        err = fault.row->fault == Fault::NeverAnswer
                  ? timeLimit +
                        QStringLiteral("Ob die SMS gesendet wurde, ist nicht bekannt: Das Gateway hat nicht "
                                       "innerhalb von 1 Sekunde vollständig geantwortet, und es wurde nicht "
                                       "länger gewartet.\nPrüfen Sie beim Empfänger, ob sie angekommen ist, "
                                       "bevor Sie sie noch einmal senden.\n")
                            .toUtf8()
                  : unknown;
        break;
    case kovasim::sim::Decision::Failed:
        status = 3;
        err = timeLimit +
              QStringLiteral("Das Gateway hat nicht innerhalb von 1 Sekunde geantwortet.\n").toUtf8();
        break;
    }

    const Run result = run({"--password-stdin", "--prefix", "0650", "7654321", "Hi"}, password + "\n", 0,
                           QString(), environment);
    QCOMPARE(result.status, status);
    QCOMPARE(result.out, out);
    QCOMPARE(result.err, err);
    QCOMPARE(m_sim->messages().size(), fault.taken() ? 1 : 0);
    QCOMPARE(fileContent(optionsPath()),
             optionsWith(status == 0 ? QStringList{"0043650 7654321", "0043664 1234567"}
                                     : QStringList{"0043664 1234567"}));
}

void TestSendCommand::proxyChoice_data()
{
    // clang-format off
    QTest::addColumn<QString>("option"); // --proxy's value; "-" where it is not given
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("host");   // the proxy chosen; empty: straight to the gateway
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("refusal");
    const QString gateway = QStringLiteral("websms.kovasim.example");
    QTest::newRow("nothing set") << "-" << QStringList() << "" << 0 << "";
    QTest::newRow("http_proxy") << "-" << QStringList{"http_proxy=http://proxy.example:3128"} << "proxy.example" << 3128 << "";
    QTest::newRow("http_proxy without a port, ending in /") << "-" << QStringList{"http_proxy=http://proxy.example/"} << "proxy.example" << 1080 << "";
    QTest::newRow("HTTP_PROXY is not read") << "-" << QStringList{"HTTP_PROXY=http://proxy.example:3128"} << "" << 0 << "";
    QTest::newRow("--proxy wins over http_proxy") << "http://other.example:8080" << QStringList{"http_proxy=http://proxy.example:3128"} << "other.example" << 8080 << "";
    QTest::newRow("--proxy \"\" is none") << "" << QStringList{"http_proxy=http://proxy.example:3128"} << "" << 0 << "";
    QTest::newRow("--proxy wins over no_proxy") << "http://other.example:8080" << QStringList{"no_proxy=*"} << "other.example" << 8080 << "";
    QTest::newRow("no_proxy names the gateway's domain") << "-" << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy=localhost, .kovasim.example"} << "" << 0 << "";
    QTest::newRow("no_proxy names the gateway") << "-" << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy=WEBSMS.kovasim.example"} << "" << 0 << "";
    QTest::newRow("NO_PROXY *") << "-" << QStringList{"http_proxy=http://proxy.example:3128", "NO_PROXY=*"} << "" << 0 << "";
    QTest::newRow("no_proxy names another host") << "-" << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy=sms.kovasim.example,example.org"} << "proxy.example" << 3128 << "";
    QTest::newRow("a part of a name is no domain") << "-" << QStringList{"http_proxy=http://proxy.example:3128", "no_proxy=kovasim"} << "proxy.example" << 3128 << "";
    QTest::newRow("a proxy with user and password") << "-" << QStringList{"http_proxy=http://max:geheim@proxy.example:3128"} << "" << 0 << QStringLiteral("Die Umgebungsvariable http_proxy nennt den Proxy „http://proxy.example:3128“ mit Benutzer oder Passwort. Ein Proxy, der eine Anmeldung verlangt, geht nicht: Sie würde die Anfragen verändern.");
    QTest::newRow("an HTTPS proxy") << "https://proxy.example:3128" << QStringList() << "" << 0 << QStringLiteral("--proxy nennt den Proxy „https://proxy.example:3128“; nur ein HTTP-Proxy der Form http://RECHNER[:PORT] geht.");
    QTest::newRow("a SOCKS proxy") << "-" << QStringList{"http_proxy=socks5://proxy.example"} << "" << 0 << QStringLiteral("Die Umgebungsvariable http_proxy nennt den Proxy „socks5://proxy.example“; nur ein HTTP-Proxy der Form http://RECHNER[:PORT] geht.");
    QTest::newRow("a path after the proxy") << "http://proxy.example/weg" << QStringList() << "" << 0 << QStringLiteral("--proxy nennt keinen Proxy der Form http://RECHNER[:PORT]: „http://proxy.example/weg“.");
    QTest::newRow("no host") << "3128" << QStringList() << "" << 0 << QStringLiteral("--proxy nennt keinen Proxy der Form http://RECHNER[:PORT]: „3128“.");
    // clang-format on
}

// Where kovasim-send connects, as curl would for plain HTTP; a password of a proxy is never shown.
void TestSendCommand::proxyChoice()
{
    QFETCH(QString, option);
    QFETCH(QStringList, environment);
    QProcessEnvironment variables;
    for (const QString& variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    const ProxyChoice choice =
        chooseProxy(QStringLiteral("websms.kovasim.example"),
                    option == QLatin1String("-") ? std::nullopt : std::optional(option), variables);
    QTEST(choice.host, "host");
    QTEST(int(choice.port), "port");
    QTEST(choice.refusal, "refusal");
    QVERIFY(!choice.refusal.contains(QLatin1String("geheim")));
}

void TestSendCommand::throughAProxy_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments"); // before the number; {PROXY} stands for the proxy's address
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // the beginning of what it says; "*" for the system's own words
    QTest::addColumn<bool>("taken");
    const QString sent;
    QTest::newRow("http_proxy") << QStringList() << QStringList{"http_proxy=http://{PROXY}"} << Fault::None << 0 << sent << true;
    QTest::newRow("--proxy") << QStringList{"--proxy", "http://{PROXY}/"} << QStringList() << Fault::None << 0 << sent << true;
    QTest::newRow("--proxy over an http_proxy that leads nowhere") << QStringList{"--proxy", "http://{PROXY}"} << QStringList{"http_proxy=http://{CLOSED}"} << Fault::None << 0 << sent << true;
    // Straight to a gateway whose name does not resolve: the gateway is named.
    QTest::newRow("--proxy \"\"") << QStringList{"--proxy", ""} << QStringList{"http_proxy=http://{PROXY}"} << Fault::None << 3 << "Windows socket error: * on API 'ASync Lookup'\nDie Adresse des Gateways wurde nicht gefunden." << false;
    QTest::newRow("no_proxy names the gateway") << QStringList() << QStringList{"http_proxy=http://{PROXY}", "no_proxy=.invalid"} << Fault::None << 3 << "Windows socket error: * on API 'ASync Lookup'\nDie Adresse des Gateways wurde nicht gefunden." << false;
    // A proxy that cannot be reached is named as the proxy.
    QTest::newRow("a proxy nobody listens at") << QStringList() << QStringList{"http_proxy=http://{CLOSED}"} << Fault::None << 3 << "Asynchronous socket error *\nDer Proxy ist nicht erreichbar (Verbindung abgelehnt)." << false;
    QTest::newRow("a proxy whose name does not resolve") << QStringList{"--proxy", "http://proxy.invalid:3128"} << QStringList() << Fault::None << 3 << "Windows socket error: * on API 'ASync Lookup'\nDie Adresse des Proxys wurde nicht gefunden." << false;
    // Its own answer to the send request: the SMS may have been passed on.
    QTest::newRow("the proxy's own 502 to the send request") << QStringList() << QStringList{"http_proxy=http://{PROXY}"} << Fault::BadGateway << 5 << "Ob die SMS gesendet wurde, ist nicht bekannt: Der Proxy hat selbst auf die Anfrage geantwortet (Status 502)" << true;
    QTest::newRow("a proxy with a password") << QStringList{"--proxy", "http://max:geheim@{PROXY}"} << QStringList() << Fault::None << 2 << "--proxy nennt den Proxy „http://{PROXY}“ mit Benutzer oder Passwort." << false;
    // clang-format on
}

// The connection goes to the proxy; the requests are the ones that would go to the gateway, byte for
// byte, naming a gateway whose name does not even resolve here. The simulator takes them as a proxy
// that is the gateway would.
void TestSendCommand::throughAProxy()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(Fault, fault);
    QFETCH(QString, err);
    QFETCH(bool, taken);
    const QString gateway = QStringLiteral("websms.kovasim.invalid");
    GatewaySim::Config config = m_sim->config();
    config.host = gateway.toLatin1();
    config.fault = fault;
    config.faultOn = GatewaySim::Exchanges(GatewaySim::Exchange::Send);
    m_sim->setConfig(config);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedAddress = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(m_sim->port());
    const auto filled = [&](QString text) {
        return text.replace(QLatin1String("{PROXY}"), proxy)
            .replace(QLatin1String("{CLOSED}"), closedAddress);
    };
    QProcessEnvironment variables = this->environment(Store::Private);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
        variables.remove(QLatin1String(name));
    for (const QString& variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0),
                         filled(variable.section(QLatin1Char('='), 1)));
    variables.insert(QStringLiteral("KOVASIM_TEST_GATEWAY"), gateway + QStringLiteral(":80"));
    QStringList words;
    for (const QString& argument : arguments)
        words << filled(argument);

    const Run result = run(words + QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hallo"},
                           password + "\n", 0, QString(), variables);
    QTEST(result.status, "status");
    const QString said = QString::fromUtf8(result.err);
    const QRegularExpression start(
        QStringLiteral("^") +
        QRegularExpression::escape(filled(err)).replace(QStringLiteral("\\*"), QStringLiteral(".+")));
    QVERIFY2(err.isEmpty() ? said.isEmpty() : start.match(said).hasMatch(), qPrintable(said));
    QVERIFY(!said.contains(QLatin1String("geheim")));
    QCOMPARE(m_sim->messages().size(), taken ? 1 : 0);
    if (result.status == 0) {
        // The bytes a direct send would put on the wire, naming the gateway; only the cookie differs.
        QCOMPARE(m_sim->requests().size(), 3);
        const SendOrder order{QString::fromLatin1(login), QString::fromLatin1(password),
                              QStringLiteral("0043650"), QStringLiteral("7654321"), QStringLiteral("Hallo")};
        QCOMPARE(m_sim->requests().at(0), buildLoginRequest(order, gateway.toLatin1()));
        QVERIFY(m_sim->requests().at(2).startsWith("GET http://" + gateway.toLatin1() +
                                                   "/aic?req=AicWebSMS.sendSMS"));
    }
}

// The requests as they would go out, with "***" for the password and the cookie; nothing goes out.
// First what a person reads (the recipient, the text as it will arrive, its length), then the requests as
// they would go out, "***" in them for the password and the cookie; nothing goes out.
void TestSendCommand::dryRunShowsTheRequestsAndSendsNothing()
{
    const Run result = run({"--dry-run", "--replace-unsupported", "--prefix", "0650", "7654321", "Grüße",
                            "an", QStringLiteral("Łukasz")});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    const SendOrder order{QString::fromLatin1(login), QStringLiteral("***"), QStringLiteral("0043650"),
                          QStringLiteral("7654321"), QStringLiteral("Grüße an Łukasz")};
    const QByteArray host = "127.0.0.1";
    const QByteArray summary =
        QStringLiteral("Empfänger: 0043650 7654321\nLogin: 06501234567\nText, wie er ankommt:\n  Grüße an "
                       "?ukasz\nLänge: 16/155 Zeichen\nDieses Zeichen gibt es im Zeichensatz des Gateways "
                       "nicht: „Ł“ (U+0141).\nEin Zeichen kommt als „?“ an.\n\nDie drei Anfragen, mit „***“ "
                       "für Passwort und Cookie (in Adressen als „%2A%2A%2A“ kodiert):\n\n")
            .toUtf8();
    QCOMPARE(result.out, summary + buildLoginRequest(order, host) + buildConfirmRequest(order, host, "***") +
                             buildSendRequest(order, host, "***"));
    QVERIFY(result.out.contains("&pin=%2A%2A%2A"));
    QVERIFY(result.out.contains("Cookie: ***\r\n"));
    QCOMPARE(m_sim->connectionCount(), 0);
    QCOMPARE(fileContent(optionsPath()), optionsText);
}

// The store entry the window writes is the one the command line reads.
void TestSendCommand::passwordFromTheStore()
{
    QVERIFY(storePassword());
    const Run result = run({"--prefix", "0650", "7654321", "Aus", "dem", "Speicher"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(m_sim->messages().size(), 1);
    QCOMPARE(m_sim->messages().first().text, QStringLiteral("Aus dem Speicher\r"));
    QVERIFY(!fileContent(optionsPath()).contains(password));
}

// The password goes into the store, the recipient into the list, and nothing else of the file changes:
// the login it names stays.
void TestSendCommand::passwordSavedWhenAsked()
{
    QCOMPARE(writePassword(QString::fromLatin1(login), QString()), PasswordJob::Result::Stored);
    const Run result =
        run({"--password-stdin", "--save-password", "--prefix", "0650", "7654321", "Hi"}, password + "\n");
    QCOMPARE(result.status, 0);
    QCOMPARE(readPassword(QString::fromLatin1(login)),
             (StoreAnswer{PasswordJob::Result::Found, QString::fromLatin1(password)}));
    QCOMPARE(fileContent(optionsPath()),
             QByteArray("[Userdata]\r\nUsername=06501234567\r\n[To]\r\n"
                        "Number1=0043650 7654321\r\nNumber2=0043664 1234567\r\n"));
}

void TestSendCommand::requestsAreTheWindowsBytes_data()
{
    QTest::addColumn<QString>("message");
    // Every character of the code page, the ones at 0x80-0x9F that it maps elsewhere in Unicode included.
    QByteArray upper;
    for (int value = 0xA0; value <= 0xFF; ++value)
        upper.append(static_cast<char>(value));
    QTest::newRow("umlauts, & and %, two lines") << QStringLiteral("Grüße & 50% mehr\nZweite Zeile");
    QTest::newRow("no-break space and soft hyphen") << QStringLiteral("5\u00A0€ für Ab\u00ADsatz");
    QTest::newRow("0xA0 to 0xFF") << fromWindows1252(upper);
    QTest::newRow("0x80 to 0x9F") << QStringLiteral("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");
    QTest::newRow("ASCII punctuation") << QStringLiteral("!\"#$'()*+,-./:;<=>?@[\\]^_`{|}~");
    QTest::newRow("empty line and Enter at the end") << QStringLiteral("a\n\nb\n");
}

// The same text typed into the window and given to the command line gives the same bytes on the wire;
// only the cookie differs, since each login gets its own.
void TestSendCommand::requestsAreTheWindowsBytes()
{
    QFETCH(QString, message);
    const Run result = run({"--password-stdin", "--prefix", "0650", "7654321", message}, password + "\n");
    QCOMPARE(result.status, 0);
    QCOMPARE(m_sim->requests().size(), 3);
    const QList<QByteArray> fromCommand = m_sim->requests();
    QCOMPARE(m_sim->messages().first().text, fromWindows1252(messageBytes(message)));
    m_sim->clearLog();

    BoxWatcher boxes;
    TMainForm form(OptionsLocation{m_dir->filePath(QStringLiteral("window/Options.ini")), false});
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

void TestSendCommand::endlessInputIsNeverReadWhole_data()
{
    QTest::addColumn<QString>("pipeline"); // "$0" is the program
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sentText");
    QTest::newRow("password lines without end")
        << "yes geheim | \"$0\" --password-stdin --prefix 0650 7654321 Hi" << 0 << "Hi\r";
    QTest::newRow("a password line, then 100 MB")
        << "{ echo geheim; head -c 100000000 /dev/zero; } | \"$0\" --password-stdin --prefix 0650 7654321 Hi"
        << 0 << "Hi\r";
    QTest::newRow("no line end ever")
        << "\"$0\" --password-stdin --prefix 0650 7654321 Hi </dev/zero" << 2 << "";
    QTest::newRow("a text without end") << "yes Text | \"$0\" --prefix 0650 7654321" << 2 << "";
}

// Standard input is read no further than its use: a password's first line, a text's bound. The program
// ends soon and small, however much a pipe would give.
void TestSendCommand::endlessInputIsNeverReadWhole()
{
    QFETCH(QString, pipeline);
    QFETCH(int, status);
    QFETCH(QString, sentText);
    QVERIFY(storePassword());
    // The pipeline runs under a parent of its own, which reports the largest of its children: this test
    // process has waited for bigger ones in other tests (a sanitizer build's kovasim-send with a long
    // text is over 64 MB), and its own figure would be theirs.
    const QString peakPath = m_dir->filePath(QStringLiteral("peak"));
    const QString parent = QStringLiteral(
        "import resource, subprocess, sys\n"
        "status = subprocess.call(['/bin/sh', '-c', sys.argv[1], sys.argv[2]])\n"
        "open(sys.argv[3], 'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
        "sys.exit(status)\n");
    const Run result =
        run({QStringLiteral("-c"), parent, pipeline, program(), peakPath}, {}, 0, QStringLiteral("python3"));
    QCOMPARE(result.status, status);
    QCOMPARE(m_sim->messages().size(), sentText.isEmpty() ? 0 : 1);
    if (!sentText.isEmpty())
        QCOMPARE(m_sim->messages().first().text, sentText);
    bool measured = false;
    const qint64 peakKiB = fileContent(peakPath).toLongLong(&measured);
    QVERIFY(measured);
    QVERIFY2(peakKiB < 64 * 1024, qPrintable(QString::number(peakKiB)));
}

void TestSendCommand::withoutCredentialStore_data()
{
    // clang-format off
    QTest::addColumn<Store>("store");
    QTest::addColumn<QStringList>("options"); // before the recipient and the text
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("why"); // the German line on the known case, before the store's own words

    const QByteArray noBus = "Diese Sitzung hat keinen D-Bus-Sitzungsbus (etwa unter cron, über ssh oder in einem Container), über den ein Passwortspeicher erreichbar wäre.\n";
    const QByteArray noService = "In dieser Sitzung läuft kein Passwortspeicher (Secret Service), und keiner lässt sich starten.\n";
    const QByteArray noKeyring = "Der Passwortspeicher hat noch keinen Schlüsselbund, und die Frage nach dem Passwort für einen neuen Schlüsselbund wurde nicht beantwortet.\n";
    const QByteArray noStore = "Kein Passwort: kein Passwortspeicher des Systems erreichbar (ohne Anmeldesitzung, etwa unter cron, gibt es keinen). Geben Sie das Passwort mit --password-file DATEI oder --password-stdin an.\n";
    const QStringList file{"--password-file", "pw"};
    QTest::newRow("bus address unset") << Store::AddressUnset << QStringList() << 4 << QByteArray() << noStore << false << noBus;
    QTest::newRow("bus address leads nowhere") << Store::AddressLeadsNowhere << QStringList() << 4 << QByteArray() << noStore << false << noBus;
    QTest::newRow("a bus without a Secret Service") << Store::BusWithoutService << QStringList() << 4 << QByteArray() << noStore << false << noService;
    QTest::newRow("bus address unset, password file") << Store::AddressUnset << file << 0 << QByteArray("SMS gesendet\n") << QByteArray() << true << QByteArray();
    QTest::newRow("bus address leads nowhere, password file, quiet") << Store::AddressLeadsNowhere << QStringList{"--quiet"} + file << 0 << QByteArray() << QByteArray() << true << QByteArray();
    // The SMS is out; only keeping the password failed, and why is said: a store missing is not one that refused.
    QTest::newRow("no store to save the password in") << Store::AddressUnset << QStringList{"--save-password"} + file << 0 << QByteArray("SMS gesendet\n") << QByteArray("Kein Passwortspeicher erreichbar: Das Passwort wurde nicht gespeichert.\n") << true << noBus;
    QTest::newRow("no Secret Service to save the password in") << Store::BusWithoutService << QStringList{"--save-password"} + file << 0 << QByteArray("SMS gesendet\n") << QByteArray("Kein Passwortspeicher erreichbar: Das Passwort wurde nicht gespeichert.\n") << true << noService;
    QTest::newRow("a store without a keyring refuses the password") << Store::ServiceWithoutKeyring << QStringList{"--save-password"} + file << 0 << QByteArray("SMS gesendet\n") << QByteArray("Der Passwortspeicher hat das Passwort nicht angenommen: Es wurde nicht gespeichert.\n") << true << noKeyring;
    // clang-format on
}

// As cron runs it: no session bus, so no credential store at all, which is not the same as a store that
// lacks the password; the message says how to give it instead, and a password file does.
void TestSendCommand::withoutCredentialStore()
{
    QFETCH(Store, store);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, err);
    QFETCH(bool, sent);
    QVERIFY(storePassword()); // in the private store, which the program does not reach
    const QString passwordPath = m_dir->filePath(QStringLiteral("pw"));
    QVERIFY(putFile(passwordPath, password + "\n"));
    QVERIFY(QFile::setPermissions(passwordPath, QFile::ReadOwner | QFile::WriteOwner));
    options.replaceInStrings(QRegularExpression(QStringLiteral("^pw$")), passwordPath);

    QStringList arguments = options + QStringList{"--prefix", "0650", "7654321", "Hi"};
    QString programPath;
    if (store == Store::BusWithoutService || store == Store::ServiceWithoutKeyring) {
        // A session of its own, so that nothing of the test's keyring answers.
        const QString config = m_dir->filePath(QStringLiteral("bus.conf"));
        QVERIFY(putFile(config,
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
        const QString keyring =
            store == Store::ServiceWithoutKeyring
                ? QStringLiteral("gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 && ")
                : QString();
        arguments = QStringList{"--config-file=" + config, "--", "sh",     "-c",
                                keyring + "exec \"$@\"",   "sh", program()} +
                    arguments;
        programPath = QStringLiteral("dbus-run-session");
    }
    QProcessEnvironment used = environment(store);
    if (store == Store::ServiceWithoutKeyring) {
        const QString home = m_dir->filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/runtime")));
        QVERIFY(QFile::setPermissions(home + QStringLiteral("/runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        used.insert(QStringLiteral("HOME"), home);
        used.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        used.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        // The daemon must be started by its own session: its own service file may not be found here.
        used.insert(QStringLiteral("PATH"),
                    QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    }
    Run result = run(arguments, {}, 0, programPath, used);
    // What the private bus itself says about its limits as root is not the program's.
    result.err = QString::fromUtf8(result.err)
                     .remove(QRegularExpression(QStringLiteral("^dbus-daemon\\[[^\\n]*\\n"),
                                                QRegularExpression::MultilineOption))
                     .toUtf8();
    QTEST(result.status, "status");
    QTEST(result.out, "out");
    QCOMPARE(m_sim->messages().size(), sent ? 1 : 0);
    // After the German line, why in German, then the store's own words, each on a line of their own:
    // what a user quotes when asking for help.
    QVERIFY2(result.err.startsWith(err), result.err.constData());
    const QByteArray reason = result.err.mid(err.size());
    QFETCH(QByteArray, why);
    const QByteArray says = "Der Passwortspeicher meldet: ";
    if (err.isEmpty())
        QCOMPARE(reason, QByteArray());
    else
        QVERIFY2(reason.startsWith(why + says) && reason.size() > why.size() + says.size() + 1 &&
                     reason.count('\n') == 2 && reason.endsWith('\n'),
                 reason.constData());
}

void TestSendCommand::passwordFile_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("options"); // besides --password-file
    QTest::addColumn<PathKind>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err"); // %1 is the file's path
    QTest::addColumn<bool>("sent");

    const QByteArray line = password + "\n";
    const QString tooOpen = "Kein Passwort: Die Passwortdatei „%1“ kann auch von anderen gelesen werden (Modus %2); nur der Eigentümer darf sie lesen können (chmod 600).\n";
    const QString notPlain = "Kein Passwort: Die Passwortdatei „%1“ ist keine gewöhnliche Datei.\n";
    QTest::newRow("0600") << QStringList() << PathKind::PlainFile << line << 0600 << 0 << "" << true;
    QTest::newRow("0400, no line end, more lines ignored") << QStringList() << PathKind::PlainFile << password + "\r\nzweite Zeile" << 0400 << 0 << "" << true;
    QTest::newRow("a link to a 0600 file") << QStringList() << PathKind::LinkToPlainFile << line << 0600 << 0 << "" << true;
    QTest::newRow("0644") << QStringList() << PathKind::PlainFile << line << 0644 << 4 << tooOpen.arg("%1", "0644") << false;
    QTest::newRow("0640, the group may read") << QStringList() << PathKind::PlainFile << line << 0640 << 4 << tooOpen.arg("%1", "0640") << false;
    QTest::newRow("0604, others may read") << QStringList() << PathKind::PlainFile << line << 0604 << 4 << tooOpen.arg("%1", "0604") << false;
    QTest::newRow("a link to a 0644 file") << QStringList() << PathKind::LinkToPlainFile << line << 0644 << 4 << tooOpen.arg("%1", "0644") << false;
    // A dry run checks the file as well, so that a job can be tried before it runs unattended.
    QTest::newRow("0644, dry run") << QStringList{"--dry-run"} << PathKind::PlainFile << line << 0644 << 4 << tooOpen.arg("%1", "0644") << false;
    QTest::newRow("a directory") << QStringList() << PathKind::Directory << QByteArray() << 0700 << 4 << notPlain << false;
    // Opening a pipe for reading would wait for a writer; it is refused at once.
    QTest::newRow("a FIFO") << QStringList() << PathKind::Fifo << QByteArray() << 0600 << 4 << notPlain << false;
    QTest::newRow("missing") << QStringList() << PathKind::Missing << QByteArray() << 0600 << 4 << "Kein Passwort: Die Passwortdatei „%1“ gibt es nicht.\n" << false;
    QTest::newRow("empty first line") << QStringList() << PathKind::PlainFile << QByteArray("\ngeheim\n") << 0600 << 4 << "Kein Passwort: Die erste Zeile der Passwortdatei „%1“ ist leer.\n" << false;
    QTest::newRow("a first line longer than a password") << QStringList() << PathKind::PlainFile << QByteArray(5000, 'x') << 0600 << 2 << "Die erste Zeile der Passwortdatei „%1“ ist länger als 4096 Bytes: Das ist kein Passwort.\n" << false;
    // clang-format on
}

// The file is taken as ssh takes a private key: a plain file that only its owner can read.
void TestSendCommand::passwordFile()
{
    QFETCH(QStringList, options);
    QFETCH(PathKind, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, err);
    QFETCH(bool, sent);
    const QString path = m_dir->filePath(QStringLiteral("passwort"));
    const QString target = m_dir->filePath(QStringLiteral("ziel"));
    switch (kind) {
    case PathKind::PlainFile:
        QVERIFY(putFile(path, content));
        QCOMPARE(chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        break;
    case PathKind::LinkToPlainFile:
        QVERIFY(putFile(target, content));
        QCOMPARE(chmod(QFile::encodeName(target).constData(), static_cast<mode_t>(mode)), 0);
        QVERIFY(QFile::link(target, path));
        break;
    case PathKind::Directory:
        QVERIFY(QDir().mkdir(path));
        break;
    case PathKind::Fifo:
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
        break;
    case PathKind::Missing:
        break;
    }

    const Run result = run(QStringList{"--password-file", path} + options +
                           QStringList{"--prefix", "0650", "7654321", "Hi"});
    QTEST(result.status, "status");
    QCOMPARE(result.err, err.arg(path).toUtf8());
    QCOMPARE(m_sim->messages().size(), sent ? 1 : 0);
    if (sent)
        QCOMPARE(m_sim->messages().first().text, QStringLiteral("Hi\r"));
    QVERIFY(!fileContent(optionsPath()).contains(password));
}

// Where this copy keeps its settings depends on where it is: the help names the file it uses, and every
// status a script may get.
void TestSendCommand::helpNamesThisCopysSettingsFile()
{
    const Run result = run({"--help"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QVERIFY2(result.out.contains("\n  " + QDir::toNativeSeparators(optionsPath()).toUtf8() + "\n"),
             result.out.constData());
    for (int status = 0; status <= 5; ++status)
        QVERIFY(result.out.contains(QByteArray("\n  ") + QByteArray::number(status) + "  "));
    QCOMPARE(m_sim->connectionCount(), 0);
}

// The help's own crontab line, run as cron runs it on a machine where the window never ran: no
// Options.ini, no session bus, little environment; only what the line itself names.
void TestSendCommand::cronExampleWorksWhereTheWindowNeverRan()
{
#ifdef Q_OS_WIN
    QSKIP("cron is Linux's");
#else
    QVERIFY(QFile::remove(optionsPath()));
    const QByteArray help = run({"--help"}).out;
    const qsizetype at = help.indexOf("0 7 * * * ");
    QVERIFY(at >= 0);
    // The line as the help wraps it, joined again; the schedule is cron's, the rest its command.
    QByteArray line = help.mid(at, help.indexOf("\n  In ", at) - at).simplified();
    line.remove(0, qstrlen("0 7 * * * "));
    QVERIFY2(line.contains("--login") && line.contains("--password-file ~/.kovasim-pw"), line.constData());

    QTemporaryDir home;
    QVERIFY(putFile(home.filePath(QStringLiteral(".kovasim-pw")), password + "\n"));
    QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral(".kovasim-pw")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QProcessEnvironment cron = environment(Store::AddressUnset);
    cron.insert(QStringLiteral("HOME"), home.path());
    cron.insert(QStringLiteral("PATH"), m_dir->path() + QStringLiteral(":/usr/bin:/bin"));
    const Run result =
        commandrun::runProgram(QStringLiteral("/bin/sh"), {"-c", QString::fromUtf8(line)}, {}, cron);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QByteArray()); // -q: cron sends no mail
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(m_sim->messages().size(), 1);
    QVERIFY(m_sim->messages().first().text.contains(QLatin1String("Filesystem")));
    QCOMPARE(fileContent(optionsPath()), QByteArray("[To]\r\nNumber1=0043650 7654321\r\n"));
#endif
}

void TestSendCommand::atATerminal_data()
{
    // clang-format off
    QTest::addColumn<Store>("store");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<Exchange>>("exchanges");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("output"); // all the terminal shows: nothing typed in a hidden line
    QTest::addColumn<QString>("sentText");

    const QStringList other{"--login", otherLogin, "--prefix", "0650", "7654321"};
    const QByteArray askOther = "Passwort für " + otherLogin + ": ";
    const QByteArray typedOther = otherPassword + "\n";
    const QByteArray askText = "Text der SMS, Ende mit Strg+D am Anfang einer Zeile:\r\n";
    const QByteArray progress = "Login …\r\nSitzung …\r\nSenden …\r\n";
    const QByteArray sent = progress + "SMS gesendet\r\n";
    QTest::newRow("the store has no password: asked for") << Store::Private << other + QStringList{"Hi"} << QList<Exchange>{{askOther, typedOther}} << 0 << askOther + "\r\n" + sent << "Hi\r";
    QTest::newRow("no store reachable: asked for") << Store::AddressLeadsNowhere << QStringList{"--prefix", "0650", "7654321", "Hi"} << QList<Exchange>{{"Passwort für " + login + ": ", password + "\n"}} << 0 << "Passwort für " + login + ": \r\n" + sent << "Hi\r";
    QTest::newRow("nothing typed") << Store::Private << other + QStringList{"Hi"} << QList<Exchange>{{askOther, "\n"}} << 4 << askOther + "\r\nKein Passwort: Die eingegebene Zeile ist leer.\r\n" << "";
    QTest::newRow("--quiet: the question and nothing else") << Store::Private << QStringList{"--quiet"} + other + QStringList{"Hi"} << QList<Exchange>{{askOther, typedOther}} << 0 << askOther + "\r\n" << "Hi\r";
    const QByteArray askStdin = "Passwort (erste Zeile der Standardeingabe, wird nicht angezeigt): ";
    QTest::newRow("--password-stdin says what it reads") << Store::Private << QStringList{"--password-stdin", "--prefix", "0650", "7654321", "Hi"} << QList<Exchange>{{askStdin, password + "\n"}} << 0 << askStdin + "\r\n" + sent << "Hi\r";
    // Ctrl+D at the start of a line ends the text.
    QTest::newRow("text until Ctrl+D") << Store::Private << QStringList{"--prefix", "0650", "7654321"} << QList<Exchange>{{askText, "Hallo\nWelt\n\x04"}} << 0 << askText + "Hallo\r\nWelt\r\n" + sent << "Hallo\rWelt\r";
    QTest::newRow("text until Ctrl+D, then the password") << Store::Private << other << QList<Exchange>{{askText, "Hallo\n\x04"}, {askOther, typedOther}} << 0 << askText + "Hallo\r\n" + askOther + "\r\n" + sent << "Hallo\r";
    // clang-format on
}

Run TestSendCommand::atTerminal(const QString& command, const QList<Exchange>& exchanges, Store store)
{
    return commandrun::runAtTerminal(command, exchanges, environment(store));
}

void TestSendCommand::atATerminal()
{
    QFETCH(Store, store);
    QFETCH(QStringList, arguments);
    QFETCH(QList<Exchange>, exchanges);
    QFETCH(QString, sentText);
    QVERIFY(storePassword());

    const Run result = atTerminal(QStringLiteral("exec ") + shellWords(QStringList{program()} + arguments),
                                  exchanges, store);
    QTEST(result.out, "output");
    QTEST(result.status, "status");
    QCOMPARE(m_sim->messages().size(), sentText.isEmpty() ? 0 : 1);
    if (!sentText.isEmpty())
        QCOMPARE(m_sim->messages().first().text, sentText);
}

// Ctrl+C while the echo is off ends the program, and the terminal echoes again: what the shell shows next
// is not typed blind.
void TestSendCommand::ctrlCAtThePromptLeavesTheEchoOn()
{
    const QByteArray ask = "Passwort für " + otherLogin + ": ";
    // The shell outlives the interrupt to report the terminal's echo setting ("echo" or "-echo").
    const QString command =
        QStringLiteral("trap 'stty -a | tr \" ;\" \"\\n\\n\" | grep -x -e echo -e -echo; exit 7' INT; ") +
        shellWords(QStringList{program(), "--login", otherLogin, "--prefix", "0650", "7654321", "Hi"});
    const Run result = atTerminal(command, {{ask, "geh\x03"}}, Store::Private);
    QCOMPARE(result.status, 7);
    QVERIFY2(result.out.endsWith("\r\necho\r\n"), result.out.constData());
    QVERIFY(!result.out.contains("geh"));
    QCOMPARE(m_sim->connectionCount(), 0);
}

// A send from the command line while the window is open: the window's close keeps that recipient and puts
// its own run's recipient on top.
void TestSendCommand::recipientFromTheCommandLineOutlivesTheWindowsClose()
{
    BoxWatcher boxes;
    TMainForm form(OptionsLocation{optionsPath(), false});
    form.setGateway(QStringLiteral("127.0.0.1"), m_sim->port());
    FormControls controls(form);
    QSignalSpy loaded(&form, &TMainForm::passwordLoaded);
    form.loadOptions();
    form.show();
    QVERIFY(!loaded.isEmpty() || loaded.wait(waitBoundMs));
    controls.fill(QString::fromLatin1(login), QString::fromLatin1(password), QStringLiteral("0650"),
                  QStringLiteral("1111111"), QStringLiteral("Aus dem Fenster"));
    controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitBoundMs);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("SMS gesendet")});

    const Run result = run({"--password-stdin", "--prefix", "0650", "7654321", "Von", "der", "Kommandozeile"},
                           password + "\n");
    QCOMPARE(result.status, 0);
    QCOMPARE(fileContent(optionsPath()), optionsWith({"0043650 7654321", "0043664 1234567"}));

    QSignalSpy finished(&form, &TMainForm::saveFinished);
    form.close();
    QVERIFY(!finished.isEmpty() || finished.wait(waitBoundMs));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(fileContent(optionsPath()),
             optionsWith({"0043650 1111111", "0043650 7654321", "0043664 1234567"}));
}

// When in the send the signal comes.
enum class Moment { LoggingIn, AfterTheSendRequest, Saving };
Q_DECLARE_METATYPE(Moment)

void TestSendCommand::interruptionSaysWhatBecameOfTheSms_data()
{
    // clang-format off
    QTest::addColumn<int>("signal");
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<QByteArray>("err");
    const QByteArray notSent = "Abgebrochen: Die SMS wurde nicht gesendet.\n";
    const QByteArray unknown = "Abgebrochen: Ob die SMS gesendet wurde, ist nicht bekannt. Prüfen Sie beim Empfänger, ob sie angekommen ist, bevor Sie sie noch einmal senden. Gespeichert wurde nichts.\n";
    const QByteArray sentNotSaved = "Abgebrochen: Die SMS wurde gesendet, aber Options.ini blieb unverändert; der Empfänger steht nicht in der Liste der letzten Empfänger.\n";
    QTest::newRow("SIGTERM while logging in") << int(SIGTERM) << Moment::LoggingIn << notSent;
    QTest::newRow("SIGINT after the send request") << int(SIGINT) << Moment::AfterTheSendRequest << unknown;
    QTest::newRow("SIGTERM after the send request") << int(SIGTERM) << Moment::AfterTheSendRequest << unknown;
#ifdef SIGHUP
    QTest::newRow("SIGHUP after the send request") << int(SIGHUP) << Moment::AfterTheSendRequest << unknown;
#endif
    QTest::newRow("SIGTERM while the save waits for a lock") << int(SIGTERM) << Moment::Saving << sentNotSaved;
    // clang-format on
}

// A script's timeout, a Ctrl+C, a closed terminal: the program says what became of the SMS and ends as the
// signal ends a program, so the caller sees the signal; Options.ini is as it was.
void TestSendCommand::interruptionSaysWhatBecameOfTheSms()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX signals");
#else
    QFETCH(int, signal);
    QFETCH(Moment, moment);
    GatewaySim::Config config = m_sim->config();
    config.fault = Fault::NeverAnswer;
    config.faultOn = moment == Moment::LoggingIn ? GatewaySim::Exchanges(GatewaySim::Exchange::Login)
                     : moment == Moment::AfterTheSendRequest
                         ? GatewaySim::Exchanges(GatewaySim::Exchange::Send)
                         : GatewaySim::Exchanges();
    m_sim->setConfig(config);
    QLockFile otherCopy(optionsPath() + QStringLiteral(".lock"));
    if (moment == Moment::Saving)
        QVERIFY(otherCopy.tryLock(0));
    bool signalled = false;
    const auto interrupt = [&](QProcess& process) {
        const bool reached = QTest::qWaitFor(
            [&] {
                switch (moment) {
                case Moment::LoggingIn:
                    return m_sim->requests().size() == 1;
                case Moment::AfterTheSendRequest:
                    return !m_sim->messages().isEmpty();
                case Moment::Saving:
                    return process.peek(64).contains("SMS gesendet");
                }
                return false;
            },
            waitBoundMs);
        if (reached)
            signalled = ::kill(pid_t(process.processId()), signal) == 0;
    };
    const Run result =
        commandrun::runProgram(program(), {"--password-stdin", "--prefix", "0650", "7654321", "Hi"},
                               password + "\n", environment(Store::Private), {}, interrupt);
    QVERIFY(signalled);
    QCOMPARE(result.signal, signal);
    QTEST(result.err, "err");
    QCOMPARE(fileContent(optionsPath()), optionsText);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"kovasim-send", "Options.ini"} +
              (moment == Moment::Saving ? QStringList{"Options.ini.lock"} : QStringList())));
#endif
}

void TestSendCommand::signalTheCallerIgnoresStaysIgnored_data()
{
    QTest::addColumn<int>("signal");
#ifdef SIGHUP
    QTest::newRow("SIGHUP under nohup") << int(SIGHUP);
#endif
    QTest::newRow("SIGINT of a command started in the background") << int(SIGINT);
}

// nohup, or a shell's "&", has the program ignore a signal: a logout or a Ctrl+C meant for the script
// must not end the send. The signal comes while the save waits for another copy's lock; once that lock
// goes, the save and the send end as usual.
void TestSendCommand::signalTheCallerIgnoresStaysIgnored()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX signals");
#else
    QFETCH(int, signal);
    QLockFile otherCopy(optionsPath() + QStringLiteral(".lock"));
    QVERIFY(otherCopy.tryLock(0));
    bool signalled = false;
    bool stillIgnored = false;
    const auto ignore = [signal](QProcess& process) {
        process.setChildProcessModifier([signal] { ::signal(signal, SIG_IGN); });
    };
    const auto interruptWhileSaving = [&](QProcess& process) {
        if (QTest::qWaitFor([&] { return process.peek(64).contains("SMS gesendet"); }, waitBoundMs)) {
            // What the kernel holds for the running program: the signal in its ignored set, not caught.
            QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
            if (status.open(QIODevice::ReadOnly)) {
                const QByteArray text = status.readAll();
                const qsizetype at = text.indexOf("SigIgn:");
                const quint64 ignored =
                    text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().toULongLong(nullptr, 16);
                stillIgnored = at >= 0 && (ignored >> (signal - 1) & 1u);
            }
            signalled = ::kill(pid_t(process.processId()), signal) == 0;
        }
        otherCopy.unlock();
    };
    const Run result =
        commandrun::runProgram(program(), {"--password-stdin", "--prefix", "0650", "7654321", "Hi"},
                               password + "\n", environment(Store::Private), ignore, interruptWhileSaving);
    QVERIFY(signalled);
    QVERIFY(stillIgnored);
    QCOMPARE(result.signal, 0);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(fileContent(optionsPath()), optionsWith({"0043650 7654321", "0043664 1234567"}));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"kovasim-send", "Options.ini"}));
#endif
}

QTEST_MAIN(TestSendCommand)
#include "tst_send_command.moc"
