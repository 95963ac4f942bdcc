// Every way the window and kovasim-send may save, run against a folder as a user's folder is: an
// Options.ini with foreign sections, comments, odd line ends and spacing, an access list and an extended
// attribute, and the user's own files beside it (copies whose names look like leftovers, a sub-folder, a
// read-only file, a second hard link of Options.ini). Afterwards the WHOLE folder is compared: every other
// file byte for byte with its mode, owner and attributes, nothing left behind, and Options.ini byte for
// byte equal to the text the row expects. A fault that loses a line of the user's hides between two
// asserted keys; here it cannot. Runs inside a private D-Bus session with its own keyring
// (with-keyring.sh), against the gateway simulator in this process.
#include "CommandRun.h"
#include "GatewaySim.h"
#include "TestAccounts.h"
#include "TestFiles.h"
#include "TestPasswords.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kovasim;
using commandrun::Run;
using Fault = GatewaySim::Fault;
using Exchange = GatewaySim::Exchange;

namespace {

using commandrun::waitBoundMs;
using namespace testaccounts;

// What a user's Options.ini may hold beyond what this program writes: a comment, a key of its own, a line
// that ends in LF alone, blanks around a key, a key past Number5, a section of another program, and a last
// line that ends in a lone CR.
const QByteArray usersFile = "; Kovasim SMS\r\n"
                             "[Userdata]\r\n"
                             "Username = 06501234567\r\n"
                             "Farbe=blau\n"
                             "\r\n"
                             "[To]\r\n"
                             "Number1=0043664 1234567\r\n"
                             "  Number2 =0043660 2222222\r\n"
                             "; alte Nummer\r\n"
                             "Number7=alt\r\n"
                             "[Fremd]\r\n"
                             "Schluessel = Wert ; mit Kommentar\r";

// The same after an SMS to 0043650 7654321: the three list lines change, nothing else.
const QByteArray afterSend = "; Kovasim SMS\r\n"
                             "[Userdata]\r\n"
                             "Username = 06501234567\r\n"
                             "Farbe=blau\n"
                             "\r\n"
                             "[To]\r\n"
                             "Number1=0043650 7654321\r\n"
                             "  Number2 =0043664 1234567\r\n"
                             "; alte Nummer\r\n"
                             "Number7=alt\r\n"
                             "Number3=0043660 2222222\r\n"
                             "[Fremd]\r\n"
                             "Schluessel = Wert ; mit Kommentar\r";

enum class Operation {
    WindowWithoutSend,
    WindowSent,
    WindowRefused,
    WindowUnknown,
    WindowRefusedCheck,
    WindowDesktopEnds, // the desktop session ends after a sent SMS: nothing of the run is saved
    CommandStore,
    CommandFile,
    CommandFileSaved,
    CommandStdin,
    CommandStdinSaved,
    CommandTerminal,
    CommandDryRun,
    CommandRefusedCheck,
    CommandRefusedByGateway,
    CommandLockHeld,     // another copy holds the lock for a while
    CommandStoreFails,   // a Secret Service without a keyring: the password is refused
    CommandStoreMissing, // no session bus
    CommandNoPassword,   // no session bus and no other source: nothing is sent
    CommandInterrupted,  // SIGTERM once the send request is out
};

// Where the copy runs and so where its Options.ini lives.
enum class Place {
    Beside,           // a portable copy in a folder it may write
    ReadOnlyFolder,   // a portable copy in a folder it may not write: the user's own file, started from it
    InstalledProgram, // an installed build: the user's own folder, whatever lies beside the program
};

// What the test knows of one thing in a folder.
struct Entry
{
    QString kind; // "file", "folder", "link"
    uint mode = 0;
    uint owner = 0;
    uint group = 0;
    QByteArray content; // a file's bytes, a link's target
    QMap<QByteArray, QByteArray> attributes;
    bool operator==(const Entry& other) const
    {
        return kind == other.kind && mode == other.mode && owner == other.owner && group == other.group &&
               content == other.content && attributes == other.attributes;
    }
};

using Snapshot = QMap<QString, Entry>; // path below the folder, every level

Snapshot snapshot(const QString& root)
{
    Snapshot entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status = {};
        ::lstat(encoded.constData(), &status);
        Entry entry;
        entry.mode = status.st_mode & 07777;
        entry.owner = status.st_uid;
        entry.group = status.st_gid;
        entry.attributes = attributesOf(path);
        if (S_ISLNK(status.st_mode)) {
            entry.kind = QStringLiteral("link");
            entry.content = QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = QStringLiteral("folder");
        } else {
            entry.kind = QStringLiteral("file");
            entry.content = fileContent(path);
        }
        entries.insert(QDir(root).relativeFilePath(path), entry);
    }
    return entries;
}

QString described(const Entry& entry)
{
    QStringList attributes;
    for (auto it = entry.attributes.cbegin(); it != entry.attributes.cend(); ++it)
        attributes << QString::fromLatin1(it.key()) + QLatin1Char('=') +
                          QString::fromLatin1(it.value().toHex());
    return QStringLiteral("%1 %2 %3:%4 [%5] \"%6\"")
        .arg(entry.kind, QString::number(entry.mode, 8), QString::number(entry.owner),
             QString::number(entry.group), attributes.join(QLatin1Char(' ')),
             QString::fromUtf8(entry.content.left(600))
                 .replace(QLatin1Char('\r'), QLatin1String("\\r"))
                 .replace(QLatin1Char('\n'), QLatin1String("\\n")));
}

// Compared entry by entry, so that a failure names the file and what of it differs.
bool sameFolder(const Snapshot& actual, const Snapshot& expected, QString* difference)
{
    if (actual.keys() != expected.keys()) {
        *difference = QStringLiteral("entries %1, expected %2")
                          .arg(actual.keys().join(QLatin1Char(' ')), expected.keys().join(QLatin1Char(' ')));
        return false;
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const Entry& got = actual.value(it.key());
        if (got == it.value())
            continue;
        *difference = QStringLiteral("%1:\n   actual   %2\n   expected %3")
                          .arg(it.key(), described(got), described(it.value()));
        return false;
    }
    return true;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Place)

class TestWholeFolder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void everySaveKeepsTheRestOfTheFolder_data();
    void everySaveKeepsTheRestOfTheFolder();

private:
    // A folder as a user keeps it, with Options.ini holding `options`.
    void fillUsersFolder(const QString& folder, const QByteArray& options);
    void runWindow(Operation operation, const OptionsLocation& location);
    Run runCommand(Operation operation, Place place);
    QProcessEnvironment environment() const;
    QString programFolder() const { return m_dir->filePath(QStringLiteral("Programm")); }
    QString userFolder() const { return m_dir->filePath(QStringLiteral("config/kovasim-sms")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GatewaySim> m_sim;
    QString m_passwordFile;
    bool m_attributesKept = false; // the file system takes an access list and user attributes
};

void TestWholeFolder::initTestCase()
{
    setProgramTitle(QStringLiteral("kovasim-sms"));
    if (qEnvironmentVariableIsEmpty("KOVASIM_TEST_KEYRING"))
        QSKIP("needs the private Secret Service of tests/with-keyring.sh");
    QCOMPARE(writePassword(QString::fromLatin1(login), QString::fromLatin1(password)),
             PasswordJob::Result::Stored);
}

void TestWholeFolder::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Others may walk into it: a copy run as nobody must reach its program and the user's folder.
    QVERIFY(setMode(m_dir->path(), 0755));
    QVERIFY(QDir().mkpath(programFolder()));
    QVERIFY(QFile::copy(QStringLiteral(KOVASIM_SEND_PATH),
                        QDir(programFolder()).filePath(QStringLiteral("kovasim-send"))));
    fillUsersFolder(programFolder(), usersFile);

    m_passwordFile = m_dir->filePath(QStringLiteral("passwort"));
    QVERIFY(putFile(m_passwordFile, password + "\n"));
    QVERIFY(setMode(m_passwordFile, 0600));

    m_sim = listeningSimulator();
    QVERIFY(m_sim);
}

void TestWholeFolder::fillUsersFolder(const QString& folder, const QByteArray& options)
{
    const QDir dir(folder);
    const QString optionsPath = dir.filePath(QStringLiteral("Options.ini"));
    QVERIFY(putFile(optionsPath, options));
    QVERIFY(setMode(optionsPath, 0644));
    // Who else may read it, and a note of the user's: both go with the file into every save.
    const QByteArray encoded = QFile::encodeName(optionsPath);
    m_attributesKept =
        ::setxattr(encoded.constData(), "user.kovasim-notiz", "Handy", 5, 0) == 0 &&
        QProcess::execute(QStringLiteral("setfacl"), {"-m", "user:nobody:r", optionsPath}) == 0;
    if (!m_attributesKept)
        qWarning("this file system keeps no access list or user attribute: they are not tested here");
    // The user's own copies, whatever their names look like, and a second name of the file itself.
    QVERIFY(putFile(dir.filePath(QStringLiteral("Options.ini.backup")), "[Userdata]\r\nUsername=alt\r\n"));
    QVERIFY(putFile(dir.filePath(QStringLiteral("Options.ini.MyCopy")), "meine Kopie"));
    QVERIFY(putFile(dir.filePath(QStringLiteral("Options.ini.Xq7Lp2")), "sieht aus wie ein Rest"));
    QVERIFY(QFile::link(optionsPath, dir.filePath(QStringLiteral("Verknüpfung.ini"))));
    QCOMPARE(::link(encoded.constData(),
                    QFile::encodeName(dir.filePath(QStringLiteral("Options.ini.zweiter-Name"))).constData()),
             0);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Options.ini.d"))));
    QVERIFY(putFile(dir.filePath(QStringLiteral("Options.ini.d/notiz.txt")), "im Unterordner"));
    QVERIFY(putFile(dir.filePath(QStringLiteral("nur-lesen.txt")), "schreibgeschützt"));
    QVERIFY(setMode(dir.filePath(QStringLiteral("nur-lesen.txt")), 0444));
}

QProcessEnvironment TestWholeFolder::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOVASIM_TEST_GATEWAY"),
                       QStringLiteral("127.0.0.1:%1").arg(m_sim->port()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    return environment;
}

void TestWholeFolder::everySaveKeepsTheRestOfTheFolder_data()
{
    // clang-format off
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("expected"); // Options.ini afterwards, where the copy keeps it
    QTest::addColumn<int>("status");          // kovasim-send's exit status (128 + N for signal N)

    const Place beside = Place::Beside;
    QTest::newRow("window closed after no send") << Operation::WindowWithoutSend << beside << usersFile << -1;
    QTest::newRow("window, a sent SMS") << Operation::WindowSent << beside << afterSend << -1;
    QTest::newRow("window, a refused SMS") << Operation::WindowRefused << beside << usersFile << -1;
    QTest::newRow("window, an unknown outcome") << Operation::WindowUnknown << beside << usersFile << -1;
    QTest::newRow("window, a refused check") << Operation::WindowRefusedCheck << beside << usersFile << -1;
    QTest::newRow("window, the desktop session ends after a sent SMS") << Operation::WindowDesktopEnds << beside << usersFile << -1;
    QTest::newRow("kovasim-send, password from the store") << Operation::CommandStore << beside << afterSend << 0;
    QTest::newRow("kovasim-send --password-file") << Operation::CommandFile << beside << afterSend << 0;
    QTest::newRow("kovasim-send --password-file --save-password") << Operation::CommandFileSaved << beside << afterSend << 0;
    QTest::newRow("kovasim-send --password-stdin") << Operation::CommandStdin << beside << afterSend << 0;
    QTest::newRow("kovasim-send --password-stdin --save-password") << Operation::CommandStdinSaved << beside << afterSend << 0;
    QTest::newRow("kovasim-send, password typed at the terminal") << Operation::CommandTerminal << beside << afterSend << 0;
    QTest::newRow("kovasim-send --dry-run") << Operation::CommandDryRun << beside << usersFile << 0;
    QTest::newRow("kovasim-send, a refused check") << Operation::CommandRefusedCheck << beside << usersFile << 2;
    QTest::newRow("kovasim-send, refused by the gateway") << Operation::CommandRefusedByGateway << beside << usersFile << 1;
    QTest::newRow("kovasim-send, the lock held by another copy for a while") << Operation::CommandLockHeld << beside << afterSend << 0;
    QTest::newRow("kovasim-send --save-password, a store that refuses") << Operation::CommandStoreFails << beside << afterSend << 0;
    QTest::newRow("kovasim-send --save-password, no store") << Operation::CommandStoreMissing << beside << afterSend << 0;
    QTest::newRow("kovasim-send, no store and no other password") << Operation::CommandNoPassword << beside << usersFile << 4;
    QTest::newRow("kovasim-send, SIGTERM after the send request") << Operation::CommandInterrupted << beside << usersFile << 128 + SIGTERM;
    QTest::newRow("portable copy in a folder it may not write") << Operation::CommandStdin << Place::ReadOnlyFolder << afterSend << 0;
    QTest::newRow("installed build, the user's folder") << Operation::CommandStdin << Place::InstalledProgram << afterSend << 0;
    QTest::newRow("installed build, the window") << Operation::WindowSent << Place::InstalledProgram << afterSend << -1;
    // clang-format on
}

void TestWholeFolder::everySaveKeepsTheRestOfTheFolder()
{
    QFETCH(Operation, operation);
    QFETCH(Place, place);
    QFETCH(QByteArray, expected);

    // The user's folder of an installed build is a user's folder too, with a file of its own; beside the
    // program lies another, which the copy must neither read nor write.
    if (place == Place::InstalledProgram) {
        QVERIFY(QDir().mkpath(userFolder()));
        fillUsersFolder(userFolder(), usersFile);
    }
    const Snapshot programBefore = snapshot(programFolder());
    const Snapshot userBefore = snapshot(userFolder());

    const bool window = operation <= Operation::WindowDesktopEnds;
    if (window) {
        runWindow(operation,
                  chooseOptionsLocation(programFolder(), userFolder(), place != Place::InstalledProgram));
    } else {
        const Run run = runCommand(operation, place);
        QTEST(run.signal ? 128 + run.signal : run.status, "status");
    }
    if (QTest::currentTestFailed())
        return;

    // Where the copy keeps Options.ini, the expected text with the file's mode, owner and attributes; every
    // other entry of both folders as it was. A copy in a folder it may not write starts its own file from
    // the one beside it: a new file of the user's, with no attributes of its own.
    Snapshot programExpected = programBefore;
    Snapshot userExpected = userBefore;
    // The second hard link keeps the old bytes: a file replaced in one step leaves its other names.
    const auto expect = [&expected](Snapshot& folder) {
        folder[QStringLiteral("Options.ini")].content = expected;
    };
    switch (place) {
    case Place::Beside:
        expect(programExpected);
        break;
    case Place::InstalledProgram:
        expect(userExpected);
        break;
    case Place::ReadOnlyFolder:
        if (expected != usersFile)
            userExpected.insert(QStringLiteral("Options.ini"), Entry{QStringLiteral("file"),
                                                                     0644,
                                                                     isRoot() ? nobodyUid : ::geteuid(),
                                                                     isRoot() ? nobodyUid : ::getegid(),
                                                                     expected,
                                                                     {}});
        break;
    }
    QString difference;
    QVERIFY2(sameFolder(snapshot(programFolder()), programExpected, &difference), qPrintable(difference));
    QVERIFY2(sameFolder(snapshot(userFolder()), userExpected, &difference), qPrintable(difference));
}

// The window as a user drives it: the options load, a send as the row says, then a close.
void TestWholeFolder::runWindow(Operation operation, const OptionsLocation& location)
{
    if (operation == Operation::WindowRefused) {
        GatewaySim::Config config = m_sim->config();
        config.fault = Fault::RefuseSend;
        m_sim->setConfig(config);
    } else if (operation == Operation::WindowUnknown) {
        GatewaySim::Config config = m_sim->config();
        config.fault = Fault::CloseWithoutData;
        config.faultOn = GatewaySim::Exchanges(Exchange::Send);
        m_sim->setConfig(config);
    }
    BoxWatcher boxes;
    TMainForm form(location);
    form.setGateway(QStringLiteral("127.0.0.1"), m_sim->port());
    FormControls controls(form);
    QSignalSpy loaded(&form, &TMainForm::passwordLoaded);
    form.loadOptions();
    form.show();
    QVERIFY(!loaded.isEmpty() || loaded.wait(waitBoundMs));
    QCOMPARE(controls.UN->text(), QString::fromLatin1(login));
    if (operation != Operation::WindowWithoutSend) {
        controls.PreNr->setText(QStringLiteral("0650"));
        controls.ToNr->setText(operation == Operation::WindowRefusedCheck ? QStringLiteral("765 4321")
                                                                          : QStringLiteral("7654321"));
        controls.Memo->setPlainText(QStringLiteral("Hallo"));
        controls.SendBtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, waitBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!form.sendSession().isRunning(), waitBoundMs);
    }
    if (operation == Operation::WindowDesktopEnds)
        form.endWithoutSave();
    QSignalSpy saved(&form, &TMainForm::saveFinished);
    form.close();
    if (operation == Operation::WindowDesktopEnds) {
        QVERIFY(!form.isVisible());
        QCOMPARE(saved.size(), 0);
        return;
    }
    QVERIFY(!saved.isEmpty() || saved.wait(waitBoundMs));
    QVERIFY(!form.isVisible());
}

Run TestWholeFolder::runCommand(Operation operation, Place place)
{
    QProcessEnvironment environment = this->environment();
    QString program = QDir(programFolder()).filePath(QStringLiteral("kovasim-send"));
    QStringList arguments;
    QByteArray input;
    std::function<void(QProcess&)> prepare;
    std::function<void(QProcess&)> whileRunning;
    const QStringList recipient{"--prefix", "0650", "7654321", "Hallo"};

    switch (operation) {
    case Operation::CommandStore:
    case Operation::CommandLockHeld:
    case Operation::CommandInterrupted:
    case Operation::CommandRefusedByGateway:
        arguments = recipient;
        break;
    case Operation::CommandFile:
    case Operation::CommandFileSaved:
        arguments = QStringList{"--password-file", m_passwordFile} + recipient;
        break;
    case Operation::CommandStdin:
    case Operation::CommandStdinSaved:
    case Operation::CommandStoreFails:
    case Operation::CommandStoreMissing:
        arguments = QStringList{"--password-stdin"} + recipient;
        input = password + "\n";
        break;
    case Operation::CommandDryRun:
        arguments = QStringList{"--dry-run"} + recipient;
        break;
    case Operation::CommandRefusedCheck:
        arguments = {"--password-stdin", "--prefix", "0650", "765 4321", "Hallo"};
        input = password + "\n";
        break;
    case Operation::CommandNoPassword:
        arguments = recipient;
        break;
    case Operation::CommandTerminal:
        arguments = QStringList{"--login", QString::fromLatin1(otherLogin)} + recipient;
        break;
    default:
        break;
    }
    if (operation == Operation::CommandFileSaved || operation == Operation::CommandStdinSaved ||
        operation == Operation::CommandStoreFails || operation == Operation::CommandStoreMissing)
        arguments.prepend(QStringLiteral("--save-password"));

    switch (operation) {
    case Operation::CommandRefusedByGateway: {
        GatewaySim::Config config = m_sim->config();
        config.fault = Fault::RefuseSend;
        m_sim->setConfig(config);
        break;
    }
    case Operation::CommandInterrupted: {
        GatewaySim::Config config = m_sim->config();
        config.fault = Fault::NeverAnswer;
        config.faultOn = GatewaySim::Exchanges(Exchange::Send);
        m_sim->setConfig(config);
        whileRunning = [this](QProcess& process) {
            QSignalSpy sendRequest(m_sim.get(), &GatewaySim::smsAccepted);
            if (sendRequest.isEmpty() && !sendRequest.wait(waitBoundMs))
                return;
            ::kill(pid_t(process.processId()), SIGTERM);
        };
        break;
    }
    case Operation::CommandLockHeld:
        // Held from before the start to a while after the SMS was taken: the copy's save waits for it.
        whileRunning = [this](QProcess& process) {
            QLockFile other(QDir(programFolder()).filePath(QStringLiteral("Options.ini.lock")));
            if (!other.tryLock(0))
                return;
            QSignalSpy taken(m_sim.get(), &GatewaySim::smsAccepted);
            if (taken.isEmpty() && !taken.wait(waitBoundMs))
                return;
            QTest::qWait(300);
            QVERIFY(process.state() == QProcess::Running);
        };
        break;
    case Operation::CommandStoreMissing:
    case Operation::CommandNoPassword:
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("kein-bus")));
        break;
    case Operation::CommandStoreFails: {
        // A Secret Service of its own that has no keyring and no one to ask for a new one's password.
        const QString home = m_dir->filePath(QStringLiteral("leeres-home"));
        QDir().mkpath(home);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        // Its own runtime folder too, or the keyring daemon of the test's session would answer.
        QDir().mkpath(home + QStringLiteral("/runtime"));
        setMode(home + QStringLiteral("/runtime"), 0700);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.remove(QStringLiteral("DISPLAY"));
        arguments =
            QStringList{"--", "sh",
                        "-c", "gnome-keyring-daemon --start --components=secrets >/dev/null && exec \"$@\"",
                        "sh", program} +
            arguments;
        program = QStringLiteral("dbus-run-session");
        break;
    }
    default:
        break;
    }

    switch (place) {
    case Place::Beside:
        break;
    case Place::ReadOnlyFolder:
        if (isRoot()) {
            // Root may write anywhere: the copy runs as nobody, for whom only the user's folder is writable.
            QDir().mkpath(m_dir->filePath(QStringLiteral("config")));
            ::chown(QFile::encodeName(m_dir->filePath(QStringLiteral("config"))).constData(), nobodyUid,
                    nobodyUid);
            environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("config")));
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            prepare = [](QProcess& process) {
                process.setChildProcessModifier([] {
                    if (::setgid(nobodyUid) != 0 || ::setuid(nobodyUid) != 0)
                        ::_exit(126);
                });
            };
        } else {
            setMode(programFolder(), 0555);
        }
        break;
    case Place::InstalledProgram:
        environment.insert(QStringLiteral("KOVASIM_TEST_INSTALLED"), QStringLiteral("1"));
        break;
    }

    if (operation == Operation::CommandTerminal) {
        return commandrun::runAtTerminal(
            QStringLiteral("exec ") + commandrun::shellWords(QStringList{program} + arguments),
            {{"Passwort für " + otherLogin + ": ", otherPassword + "\n"}}, environment);
    }
    const Run run = commandrun::runProgram(program, arguments, input, environment, prepare, whileRunning);
    if (place == Place::ReadOnlyFolder && !isRoot())
        setMode(programFolder(), 0755);
    return run;
}

QTEST_MAIN(TestWholeFolder)
#include "tst_whole_folder.moc"
