// Options.ini: what a load reads, what the program's save writes, where the file lives, and what two
// programs saving at once or a program killed in the middle of a save leave behind. The last two run
// this program again as a child that saves and is held or killed at a chosen point of the save.
#include "input/RecentRecipients.h"
#include "settings/IniFileTesting.h"
#include "settings/Options.h"
#include "settings/Settings.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QLocalServer>
#endif

using namespace kovasim;
using EditStep = testing::EditStep;

namespace {

constexpr int waitBoundMs = 15000;

// Five recipients and one the program does not know, among lines that belong to nobody here.
const QByteArray fullFile = QByteArrayLiteral("; Kovasim SMS\r\n"
                                              "[Userdata]\r\n"
                                              "Username = 0650111\r\n"
                                              "Password=geheim\r\n"
                                              "\r\n"
                                              "[To]\r\n"
                                              "Number1=0043650 1\r\n"
                                              "Number2=0043650 2\r\n"
                                              "  number3 =0043650 3\r\n"
                                              "Number4=0043650 4\r\n"
                                              "Number5=0043650 5\r\n"
                                              "Number6=0043699 6\r\n"
                                              "\r\n"
                                              "[Proxy]\r\n"
                                              "Host=proxy.example\r\n");

// fullFile as a save leaves it with this login and five recipients: those lines change, no other.
QByteArray fullFileWith(const QString& username, const QStringList& recipients)
{
    return QStringLiteral(
               "; Kovasim SMS\r\n[Userdata]\r\nUsername = %1\r\nPassword=geheim\r\n\r\n[To]\r\nNumber1=%2\r\n"
               "Number2=%3\r\n  number3 =%4\r\nNumber4=%5\r\nNumber5=%6\r\nNumber6=0043699 "
               "6\r\n\r\n[Proxy]\r\n"
               "Host=proxy.example\r\n")
        .arg(username, recipients.value(0), recipients.value(1), recipients.value(2), recipients.value(3),
             recipients.value(4))
        .toLatin1();
}

// The recipients list a save leaves: the given one, whatever the file holds.
Settings::RecipientsChange listOf(const QStringList& recipients)
{
    return [recipients](const QStringList&) { return recipients; };
}

// What the window passes at close: the recipients of this run's sends, oldest first, on top of the
// list the file holds at that moment.
Settings::RecipientsChange sentInThisRun(const QStringList& sent)
{
    return [sent](QStringList stored) {
        for (const QString& entry : sent)
            stored = rememberedRecipients(stored, entry);
        return stored;
    };
}

// The save the window makes at close when the password field was not touched: no credential store
// is asked, so the file is all there is. Gives the failure message, empty when the save ended well.
QString saveAsTheWindowDoes(const OptionsLocation& location, const QString& username,
                            const Settings::RecipientsChange& recipients)
{
    Settings settings(location);
    QSignalSpy finished(&settings, &Settings::saveFinished);
    settings.save({username, Settings::PasswordToSave{username, QString(), false}, recipients});
    if (finished.isEmpty() && !finished.wait(waitBoundMs))
        return QStringLiteral("<no end of the save>");
    const Settings::SaveResult result = finished.at(0).at(0).value<Settings::SaveResult>();
    return result.fileFailure ? result.fileFailure->text() : QString();
}

QString saveAsTheWindowDoes(const QString& path, const QString& username,
                            const Settings::RecipientsChange& recipients)
{
    return saveAsTheWindowDoes(OptionsLocation{path, false}, username, recipients);
}

// The child's part: one save as given by the environment, with the edit held or the program killed at
// the given step. Prints each step it reaches, so the parent can follow.
const char* const childVariable = "KOVASIM_OPTIONS_CHILD";
constexpr int killedStatus = 137; // what Windows reports for the child killed there
int killAt = -1;
int holdAt = -1;

// Ends the program at once, with no chance to clean up, as a power loss or a kill does.
[[noreturn]] void killThisProgram()
{
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), killedStatus);
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

void childStep(EditStep step)
{
    // A save that waits for the lock retries every few milliseconds: each step is told once, so a parent
    // that is busy with the other child never finds this one stuck on a full pipe.
    static QSet<EditStep> told;
    if (!told.contains(step)) {
        told.insert(step);
        std::printf("step %d\n", int(step));
        std::fflush(stdout);
    }
    if (int(step) == killAt)
        killThisProgram();
    if (int(step) == holdAt) {
        holdAt = -1; // once: a retry after the lock was busy goes on by itself
        std::getchar();
    }
}

// What a child does: a window's save at close (the login and this run's recipients) or kovasim-send's
// (one recipient), of the file at path, read from seed while path is missing.
struct Order
{
    enum class Kind { WindowSave, Remember };
    Kind kind = Kind::WindowSave;
    QString path;
    QString seed;
    QString username;
    QStringList entries; // sent in this run, oldest first; kovasim-send's one
    int kill = -1;
    int hold = -1;

    QString encoded() const
    {
        return QStringList{kind == Kind::WindowSave ? QStringLiteral("save") : QStringLiteral("remember"),
                           path,
                           seed,
                           username,
                           entries.join(QLatin1Char(',')),
                           QString::number(kill),
                           QString::number(hold)}
            .join(QLatin1Char('|'));
    }
    static Order decoded(const QString& text)
    {
        const QStringList fields = text.split(QLatin1Char('|'));
        Order order;
        order.kind = fields.value(0) == QLatin1String("save") ? Kind::WindowSave : Kind::Remember;
        order.path = fields.value(1);
        order.seed = fields.value(2);
        order.username = fields.value(3);
        order.entries = fields.value(4).split(QLatin1Char(','), Qt::SkipEmptyParts);
        order.kill = fields.value(5).toInt();
        order.hold = fields.value(6).toInt();
        return order;
    }
};

Order windowOrder(const QString& username, const QStringList& sent, int kill = -1, int hold = -1)
{
    return {Order::Kind::WindowSave, {}, {}, username, sent, kill, hold};
}

Order rememberOrder(const QString& entry, int hold = -1)
{
    return {Order::Kind::Remember, {}, {}, {}, {entry}, -1, hold};
}

int runChild(QCoreApplication& app)
{
    const Order order = Order::decoded(qEnvironmentVariable(childVariable));
    killAt = order.kill;
    holdAt = order.hold;
    testing::setEditStepHook(&childStep);
    Settings settings(OptionsLocation{order.path, true, order.seed});
    int status = -1;
    QEventLoop untilSaved;
    QObject::connect(&settings, &Settings::saveFinished, &app, [&](const Settings::SaveResult& result) {
        if (result.fileFailure)
            std::fprintf(stderr, "%s\n", qPrintable(result.fileFailure->text()));
        status = result.fileFailure ? 1 : 0;
        untilSaved.quit();
    });
    if (order.kind == Order::Kind::WindowSave) {
        settings.save({order.username, Settings::PasswordToSave{order.username, QString(), false},
                       sentInThisRun(order.entries)});
    } else {
        const QString entry = order.entries.value(0);
        settings.save({std::nullopt, std::nullopt,
                       [entry](const QStringList& list) { return rememberedRecipients(list, entry); }});
    }
    if (status < 0)
        untilSaved.exec();
    return status;
}

struct Child
{
    // Starts this program as a child with the given order; as the user nobody when a program is given,
    // a copy of this one where that user may run it.
    explicit Child(const Order& order, const QString& copyForNobody = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(childVariable), order.encoded());
        process.setProcessEnvironment(environment);
#ifdef Q_OS_UNIX
        if (!copyForNobody.isEmpty()) {
            process.setChildProcessModifier([] {
                if (::setgid(nobodyUid) != 0 || ::setuid(nobodyUid) != 0)
                    ::_exit(3);
            });
        }
#endif
        process.start(copyForNobody.isEmpty() ? QCoreApplication::applicationFilePath() : copyForNobody, {});
    }
    // Waits, bounded, until the child has reached the step.
    bool reaches(EditStep step)
    {
        const QByteArray line = "step " + QByteArray::number(int(step)) + "\n";
        while (!output.contains(line)) {
            if (!process.waitForReadyRead(waitBoundMs))
                return false;
            // Windows writes a text stream's line ends as CR LF.
            output += process.readAllStandardOutput().replace('\r', "");
        }
        return true;
    }
    void goOn()
    {
        process.write("\n");
    }
    // The child's exit: 0 saved, 1 failed, -1 killed or not ended in time.
    int end(int boundMs = waitBoundMs)
    {
        if (!process.waitForFinished(boundMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() == killedStatus)
            return -1;
        return process.exitCode();
    }

    QProcess process;
    QByteArray output;
};

} // namespace
Q_DECLARE_METATYPE(Order)

class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void load_data();
    void load();
    void firstSave_data();
    void firstSave();
    void saveRemovesKeysPastTheList_data();
    void saveRemovesKeysPastTheList();
    void gapDoesNotComeBackAsDuplicate();
    void longValueSavedWholeAndLoadedCut();
    void clearTextPasswordRemoval();
    void usernameAsTheNextStartReadsIt_data();
    void usernameAsTheNextStartReadsIt();
    void saveFailureNamesTheFile();
    void pathIgnoresWorkingDirectory();
    void locationFollowsTheBuildAndTheProgramsDirectory_data();
    void locationFollowsTheBuildAndTheProgramsDirectory();
    void relativeConfigHomeIsIgnored_data();
    void relativeConfigHomeIsIgnored();
    void withoutHomeTheUserDatabaseTells();
    void killedSaveLeavesTheOldOrTheNewFile_data();
    void killedSaveLeavesTheOldOrTheNewFile();
    void secondSaveStartsFromTheFirstOnesFile_data();
    void secondSaveStartsFromTheFirstOnesFile();
    void lockThatIsNoPlainFileFailsAtOnce_data();
    void lockThatIsNoPlainFileFailsAtOnce();
    void waitForALockIsTold_data();
    void waitForALockIsTold();

private:
    QString iniPath() const { return m_dir->filePath(QStringLiteral("Options.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOptions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOptions::load_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("passwordKey");
    QTest::addColumn<QStringList>("recipients");

    QTest::newRow("no file") << QByteArray() << QString() << QString() << QStringList();
    QTest::newRow("full file, Number6 not read") << fullFile << QStringLiteral("0650111") << QStringLiteral("geheim") << QStringList{QStringLiteral("0043650 1"), QStringLiteral("0043650 2"), QStringLiteral("0043650 3"), QStringLiteral("0043650 4"), QStringLiteral("0043650 5")};
    QTest::newRow("Number3 missing") << QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\nNumber4=d\nNumber5=e\n") << QString() << QString() << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e")};
    QTest::newRow("Number3 empty") << QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\nNumber3=\nNumber4=d\nNumber5=e\n") << QString() << QString() << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e")};
    QTest::newRow("keys out of order") << QByteArrayLiteral("[To]\nNumber2=b\nNumber1=a\n") << QString() << QString() << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("equal values twice") << QByteArrayLiteral("[To]\nNumber1=0043 1\nNumber2=0043 1\n") << QString() << QString() << QStringList{QStringLiteral("0043 1"), QStringLiteral("0043 1")};
    QTest::newRow("Windows-1252 text") << QByteArrayLiteral("[Userdata]\r\nUsername=J\xFCrgen\x80\r\n") << QStringLiteral("J\u00FCrgen\u20AC") << QString() << QStringList();
    // clang-format on
}

void TestOptions::load()
{
    QFETCH(QByteArray, text);
    const StoredOptions options = parseOptions(text);
    QTEST(options.username, "username");
    QTEST(options.passwordKey, "passwordKey");
    QTEST(options.recipients, "recipients");
}

void TestOptions::firstSave_data()
{
    // clang-format off
    QTest::addColumn<QString>("username");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("nothing entered") << QString() << QStringList() << QByteArrayLiteral("[Userdata]\r\nUsername=\r\n");
    QTest::newRow("login only") << QStringLiteral("0650123") << QStringList() << QByteArrayLiteral("[Userdata]\r\nUsername=0650123\r\n");
    QTest::newRow("login and two recipients") << QStringLiteral("0650123") << QStringList{QStringLiteral("0043650 1"), QStringLiteral("0043676 2")} << QByteArrayLiteral("[Userdata]\r\nUsername=0650123\r\n[To]\r\nNumber1=0043650 1\r\nNumber2=0043676 2\r\n");
    QTest::newRow("Windows-1252 text") << QStringLiteral("J\u00FCrgen \u20AC") << QStringList() << QByteArrayLiteral("[Userdata]\r\nUsername=J\xFCrgen \x80\r\n");
    // clang-format on
}

void TestOptions::firstSave()
{
    QFETCH(QString, username);
    QFETCH(QStringList, recipients);
    QCOMPARE(saveAsTheWindowDoes(iniPath(), username, listOf(recipients)), QString());
    QTEST(fileContent(iniPath()), "expected");
}

// The saved file mirrors the list: keys past its end up to Number5 go, everything else stays byte for byte.
void TestOptions::saveRemovesKeysPastTheList_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray head = QByteArrayLiteral("; Kovasim SMS\r\n"
                                              "[Userdata]\r\n"
                                              "Username = 0650999\r\n"
                                              "Password=geheim\r\n"
                                              "\r\n"
                                              "[To]\r\n");
    const QByteArray tail = QByteArrayLiteral("Number6=0043699 6\r\n"
                                              "\r\n"
                                              "[Proxy]\r\n"
                                              "Host=proxy.example\r\n");
    QTest::newRow("four entries") << QStringList{QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3"), QStringLiteral("n4")} << QByteArray(head + "Number1=n1\r\nNumber2=n2\r\n  number3 =n3\r\nNumber4=n4\r\n" + tail);
    QTest::newRow("five entries") << QStringList{QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3"), QStringLiteral("n4"), QStringLiteral("n5")} << QByteArray(head + "Number1=n1\r\nNumber2=n2\r\n  number3 =n3\r\nNumber4=n4\r\nNumber5=n5\r\n" + tail);
    QTest::newRow("six entries, the sixth not saved") << QStringList{QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3"), QStringLiteral("n4"), QStringLiteral("n5"), QStringLiteral("n6")} << QByteArray(head + "Number1=n1\r\nNumber2=n2\r\n  number3 =n3\r\nNumber4=n4\r\nNumber5=n5\r\n" + tail);
    QTest::newRow("empty list") << QStringList() << QByteArray(head + tail);
    // clang-format on
}

void TestOptions::saveRemovesKeysPastTheList()
{
    QFETCH(QStringList, recipients);
    QVERIFY(putFile(iniPath(), fullFile));
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650999"), listOf(recipients)), QString());
    QTEST(fileContent(iniPath()), "expected");
}

void TestOptions::gapDoesNotComeBackAsDuplicate()
{
    QVERIFY(putFile(iniPath(), QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\nNumber4=d\nNumber5=e\n")));
    QCOMPARE(saveAsTheWindowDoes(iniPath(), {}, sentInThisRun({})), QString());
    // The four close up as Number1 to Number4; Number5 goes, or the next start would list "e" twice.
    QCOMPARE(fileContent(iniPath()),
             QByteArray("[To]\nNumber1=a\nNumber2=b\nNumber4=e\nNumber3=d\n[Userdata]\nUsername=\n"));
}

void TestOptions::longValueSavedWholeAndLoadedCut()
{
    const QString longEntry = QStringLiteral("0043650 ") + QString(2040, QLatin1Char('9'));
    QCOMPARE(longEntry.size(), 2048);
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650123"), sentInThisRun({longEntry})),
             QString());
    QCOMPARE(fileContent(iniPath()), QByteArray("[Userdata]\r\nUsername=0650123\r\n[To]\r\nNumber1=" +
                                                longEntry.toLatin1() + "\r\n"));
    QCOMPARE(parseOptions(fileContent(iniPath())).recipients, QStringList{longEntry.left(2047)});
}

void TestOptions::clearTextPasswordRemoval()
{
    QCOMPARE(withoutClearTextPassword(QByteArray()), QByteArray());
    const QByteArray removed = withoutClearTextPassword(fullFile);
    QCOMPARE(removed, QByteArray(fullFile).replace("Password=geheim\r\n", ""));
    QVERIFY(parseOptions(removed).passwordKey.isEmpty());
    QCOMPARE(withoutClearTextPassword(removed), removed);
}

void TestOptions::usernameAsTheNextStartReadsIt_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("as typed") << QStringLiteral("0650123") << QStringLiteral("0650123");
    QTest::newRow("blanks around it") << QStringLiteral(" 0650123\t ") << QStringLiteral("0650123");
    QTest::newRow("outside Windows-1252") << QStringLiteral("\u0141ukasz") << QStringLiteral("?ukasz");
    // clang-format on
}

void TestOptions::usernameAsTheNextStartReadsIt()
{
    QFETCH(QString, typed);
    QTEST(usernameAsStored(typed), "stored");
    QCOMPARE(parseOptions(withUsername(fullFile, typed)).username, usernameAsStored(typed));
}

// A save that cannot write ends with the message naming the file, and the window learns of it.
void TestOptions::saveFailureNamesTheFile()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Options.ini")));
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650123"),
                                 sentInThisRun({QStringLiteral("0043650 1")})),
             QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(iniPath()));
}

void TestOptions::pathIgnoresWorkingDirectory()
{
    const QString expected =
        QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/Options.ini");
    const QString savedWorkingDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const OptionsLocation location = optionsLocation();
    QVERIFY(QDir::setCurrent(savedWorkingDirectory));
    QCOMPARE(location.path, expected);
    QVERIFY(!location.createDirectory);
}

void TestOptions::locationFollowsTheBuildAndTheProgramsDirectory_data()
{
    // clang-format off
    QTest::addColumn<bool>("portable");   // a portable build, not one for a system prefix
    QTest::addColumn<bool>("writable");   // the user may write the program's directory
    QTest::addColumn<bool>("fileThere");  // Options.ini is beside the program
    QTest::addColumn<QString>("chosen");  // "beside", or "user" with what is read until it exists
    QTest::addColumn<bool>("seeded");
    QTest::newRow("portable copy in the user's own folder") << true << true << false << "beside" << false;
    QTest::newRow("portable copy with its file") << true << true << true << "beside" << false;
    QTest::newRow("portable copy, its file in a folder the user may not write") << true << false << true << "user" << true;
    QTest::newRow("portable copy in a folder the user may not write") << true << false << false << "user" << false;
    QTest::newRow("installed copy in a prefix the user may write, as root may") << false << true << false << "user" << false;
    QTest::newRow("installed copy, a file made there by hand") << false << true << true << "user" << false;
    QTest::newRow("installed copy") << false << false << false << "user" << false;
    // clang-format on
}

// The user's own directory is only named here, not made: the first save makes it. Nothing is left in
// the program's directory.
void TestOptions::locationFollowsTheBuildAndTheProgramsDirectory()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions and other users");
#else
    QFETCH(bool, portable);
    QFETCH(bool, writable);
    QFETCH(bool, fileThere);
    QFETCH(QString, chosen);
    QFETCH(bool, seeded);
    QVERIFY(setMode(m_dir->path(), 0755)); // the other user must reach the directories below
    const QString program = m_dir->filePath(QStringLiteral("bin"));
    const QString user = m_dir->filePath(QStringLiteral("config/kovasim-sms"));
    const QString beside = program + QStringLiteral("/Options.ini");
    const QString userFile = user + QStringLiteral("/Options.ini");
    QVERIFY(QDir().mkpath(program));
    if (fileThere)
        QVERIFY(putFile(beside, fullFile));
    QVERIFY(setMode(program, writable ? 0777 : 0555));

    const int result = asUnprivilegedUser([&] {
        const OptionsLocation location = chooseOptionsLocation(program, user, portable);
        if (location.path == beside && !location.createDirectory && location.seedPath.isEmpty())
            return 1;
        if (location.path == userFile && location.createDirectory)
            return location.seedPath == beside ? 3 : location.seedPath.isEmpty() ? 2 : 4;
        return 5;
    });
    QVERIFY(setMode(program, 0700));
    QCOMPARE(result, chosen == QLatin1String("beside") ? 1 : seeded ? 3 : 2);
    QVERIFY(!QFile::exists(user));
    QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Hidden),
             fileThere ? QStringList{QStringLiteral("Options.ini")} : QStringList());
#endif
}

void TestOptions::relativeConfigHomeIsIgnored_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("configHome"); // XDG_CONFIG_HOME; empty: not set
    QTest::addColumn<QString>("below");         // where the directory is, below the test's folder
    QTest::newRow("not set") << QByteArray() << "home/.config";
    QTest::newRow("relative") << QByteArray("rel/dir") << "home/.config";
    QTest::newRow("a tilde the shell did not expand") << QByteArray("~/cfg") << "home/.config";
    QTest::newRow("absolute") << QByteArray("%1/xdg") << "xdg";
    // clang-format on
}

// A relative value would put Options.ini below whatever folder the program was started in.
void TestOptions::relativeConfigHomeIsIgnored()
{
#ifndef Q_OS_UNIX
    QSKIP("the XDG rule is not Windows'");
#else
    QFETCH(QByteArray, configHome);
    QFETCH(QString, below);
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home"))));
    if (configHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", QByteArray(configHome).replace("%1", QFile::encodeName(m_dir->path())));
    const QString savedWorkingDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const QString directory = userOptionsDirectory();
    QVERIFY(QDir::setCurrent(savedWorkingDirectory));
    qputenv("HOME", savedHome);
    if (savedConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    QCOMPARE(directory, m_dir->filePath(below + QLatin1Char('/') + QCoreApplication::applicationName()));
#endif
}

// Started without HOME (a service manager, "env -i"), an installed copy keeps its file in the home the
// user database names; a user with none there is told so at the save, and nothing goes to the root of
// the file system.
void TestOptions::withoutHomeTheUserDatabaseTells()
{
#ifndef Q_OS_UNIX
    QSKIP("HOME and the user database are Unix's");
#else
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    const QString home = homeDirectory();
    const OptionsLocation installed = optionsLocation(false);
    const struct passwd* entry = ::getpwuid(::geteuid());
    QVERIFY(entry);
    QCOMPARE(home, QFile::decodeName(entry->pw_dir));
    QVERIFY(home != QLatin1String("/"));
    QCOMPARE(installed.path, QFile::decodeName(entry->pw_dir) + QStringLiteral("/.config/") +
                                 QCoreApplication::applicationName() + QStringLiteral("/Options.ini"));

    // A user the database does not know: no place at all, and a save that says so.
    int result = -1;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            constexpr uid_t unknownUid = 54321;
            if (::setgid(unknownUid) != 0 || ::setuid(unknownUid) != 0 || ::getpwuid(unknownUid))
                ::_exit(255);
            const OptionsLocation nowhere = optionsLocation(false);
            Settings settings(nowhere);
            QString said;
            QObject::connect(&settings, &Settings::saveFinished, [&said](const Settings::SaveResult& saved) {
                said = saved.fileFailure ? saved.fileFailure->text() : QString();
            });
            settings.save({QStringLiteral("06501234567"), std::nullopt, {}});
            const bool told = said == QStringLiteral("Unable to write to Options.ini\n") + noHomeText();
            ::_exit(nowhere.path.isEmpty() && told &&
                            !QFileInfo::exists(QStringLiteral("/.config/kovasim-sms"))
                        ? 0
                        : 1);
        }
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
            result = WEXITSTATUS(status);
    }
    qputenv("HOME", savedHome);
    if (!savedConfigHome.isNull())
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    if (::geteuid() != 0)
        QSKIP("a user the database does not know needs root to become");
    QCOMPARE(result, 0);
#endif
}

void TestOptions::killedSaveLeavesTheOldOrTheNewFile_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<bool>("folderLocked"); // the program's folder is one the user may not write
    const QList<std::pair<const char*, EditStep>> steps{{"before the lock", EditStep::Started},
                                                        {"holding the lock", EditStep::Locked},
                                                        {"file read", EditStep::Read},
                                                        {"temporary file made", EditStep::TemporaryOpened},
                                                        {"temporary file written", EditStep::Written},
                                                        {"file replaced, lock held", EditStep::Replaced},
                                                        {"lock given back", EditStep::Unlocked}};
    for (const bool folderLocked : {false, true}) {
        for (const auto& [name, step] : steps) {
            QTest::addRow("%s%s", folderLocked ? "folder the user may not write, " : "", name)
                << int(step) << (step >= EditStep::Replaced) << folderLocked;
        }
    }
}

// A program killed at any point of its save (power loss, a crash, a log-off that kills it) leaves the
// old file or the new one, whole; a lock it leaves behind does not stop the next save. A portable copy
// in a folder the user may not write saves to the user's own file: the one beside it stays as it was.
void TestOptions::killedSaveLeavesTheOldOrTheNewFile()
{
    QFETCH(int, step);
    QFETCH(bool, replaced);
    QFETCH(bool, folderLocked);
#ifndef Q_OS_UNIX
    if (folderLocked)
        QSKIP("needs POSIX permissions and other users");
#endif
    const QStringList recipients{QStringLiteral("0043660 1"), QStringLiteral("0043660 2")};
    const QStringList list{"0043660 2", "0043660 1", "0043650 1", "0043650 2", "0043650 3"};
    const QByteArray saved = fullFileWith(QStringLiteral("0650777"), list);
    const QString beside = m_dir->filePath(QStringLiteral("program/Options.ini"));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("program"))));
    QVERIFY(putFile(beside, fullFile));
    OptionsLocation location{beside, false, {}};
    QString copy;
#ifdef Q_OS_UNIX
    if (folderLocked) {
        // Chosen as for that user: the user's file, read from the one beside the program until it exists.
        location = {m_dir->filePath(QStringLiteral("user/Options.ini")), true, beside};
        copy = m_dir->filePath(QStringLiteral("tst_options"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("user"))));
        QCOMPARE(::chown(QFile::encodeName(m_dir->filePath(QStringLiteral("user"))).constData(), nobodyUid,
                         nobodyUid),
                 0);
        QVERIFY(setMode(beside, 0666) && setMode(m_dir->path(), 0755) &&
                setMode(m_dir->filePath(QStringLiteral("program")), 0555));
    }
#endif

    Order order = windowOrder(QStringLiteral("0650777"), recipients, step);
    order.path = location.path;
    order.seed = location.seedPath;
    Child child(order, copy);
    QVERIFY(child.reaches(EditStep(step)));
    QCOMPARE(child.end(), -1);
#ifdef Q_OS_WIN
    QCOMPARE(child.process.exitCode(), killedStatus);
#else
    QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
#endif
    if (folderLocked) {
        QCOMPARE(fileContent(beside), fullFile);
        QCOMPARE(QFile::exists(location.path), replaced);
    }
    if (replaced || !folderLocked)
        QCOMPARE(fileContent(location.path), replaced ? saved : fullFile);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(saveAsTheWindowDoes(location, QStringLiteral("0650888"), sentInThisRun(recipients)), QString());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fileContent(location.path), fullFileWith(QStringLiteral("0650888"), list));
    if (folderLocked)
        QCOMPARE(fileContent(beside), fullFile);
}

void TestOptions::secondSaveStartsFromTheFirstOnesFile_data()
{
    // clang-format off
    QTest::addColumn<Order>("first");   // held while it holds the lock, until the second waits for it
    QTest::addColumn<Order>("second");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<bool>("throughLink"); // the second reaches the file through a link in another folder
    const int read = int(EditStep::Read);
    QTest::newRow("two windows, different logins and recipients") << windowOrder("0650111", {"0043660 1"}, -1, read) << windowOrder("0650222", {"0043660 2", "0043660 3"}) << "0650222" << QStringList{"0043660 3", "0043660 2", "0043660 1", "0043650 1", "0043650 2"} << false;
    QTest::newRow("two windows, one sent to a recipient the file lists") << windowOrder("0650111", {"0043650 4"}, -1, read) << windowOrder("0650222", {"0043660 2"}) << "0650222" << QStringList{"0043660 2", "0043650 1", "0043650 2", "0043650 3", "0043650 4"} << false;
    QTest::newRow("a window that sent nothing keeps the other's recipients") << windowOrder("0650111", {"0043660 1"}, -1, read) << windowOrder("0650222", {}) << "0650222" << QStringList{"0043660 1", "0043650 1", "0043650 2", "0043650 3", "0043650 4"} << false;
    QTest::newRow("a window, then a recipient from the command line") << windowOrder("0650111", {"0043660 1"}, -1, read) << rememberOrder("0043699 9") << "0650111" << QStringList{"0043699 9", "0043660 1", "0043650 1", "0043650 2", "0043650 3"} << false;
    QTest::newRow("a recipient from the command line, then a window") << rememberOrder("0043699 9", read) << windowOrder("0650222", {"0043660 2"}) << "0650222" << QStringList{"0043660 2", "0043699 9", "0043650 1", "0043650 2", "0043650 3"} << false;
    // One file, one lock: a copy in another folder whose Options.ini is a link to this one locks the same file.
    QTest::newRow("a window, then kovasim-send through a link from another folder") << windowOrder("0650111", {"0043660 1"}, -1, read) << rememberOrder("0043699 9") << "0650111" << QStringList{"0043699 9", "0043660 1", "0043650 1", "0043650 2", "0043650 3"} << true;
    QTest::newRow("kovasim-send, then a window through a link from another folder") << rememberOrder("0043699 9", read) << windowOrder("0650222", {"0043660 2"}) << "0650222" << QStringList{"0043660 2", "0043699 9", "0043650 1", "0043650 2", "0043650 3"} << true;
    // clang-format on
}

// The second program's save waits for the first one's lock and starts from the file it wrote: the
// recipients each sent in its run are all there, newest on top, and the login is the later save's.
void TestOptions::secondSaveStartsFromTheFirstOnesFile()
{
    QFETCH(Order, first);
    QFETCH(Order, second);
    QFETCH(QString, username);
    QFETCH(QStringList, recipients);
    QFETCH(bool, throughLink);
    QVERIFY(putFile(iniPath(), fullFile));
    first.path = second.path = iniPath();
    const QString linked = m_dir->filePath(QStringLiteral("B/Options.ini"));
#ifdef Q_OS_WIN
    if (throughLink)
        QSKIP("symbolic links; Windows makes shortcuts of QFile::link()");
#endif
    if (throughLink) {
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("B"))));
        QVERIFY(QFile::link(iniPath(), linked));
        second.path = linked;
    }

    Child earlier(first);
    QVERIFY(earlier.reaches(EditStep::Read));
    Child later(second);
    QVERIFY(later.reaches(EditStep::Busy));
    earlier.goOn();
    QCOMPARE(earlier.end(), 0);
    QCOMPARE(later.end(), 0);

    QCOMPARE(fileContent(iniPath()), fullFileWith(username, recipients));
    // The link stays a link, and nothing was left in its folder.
    if (throughLink) {
        QCOMPARE(QFileInfo(linked).symLinkTarget(), iniPath());
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("B")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Options.ini")});
    }
}

void TestOptions::lockThatIsNoPlainFileFailsAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a directory") << "directory";
#ifdef Q_OS_UNIX
    QTest::newRow("a FIFO, whose open would wait for a writer") << "fifo";
    QTest::newRow("a socket") << "socket";
    QTest::newRow("a link to a FIFO") << "link";
#endif
}

// Nothing beside Options.ini can block a save: a lock path that is no regular file is a lock that cannot
// be taken, and the save says so at once. A child saves, so that a save that hangs cannot hang the test.
void TestOptions::lockThatIsNoPlainFileFailsAtOnce()
{
    QFETCH(QString, kind);
    QVERIFY(putFile(iniPath(), fullFile));
    const QString lock = iniPath() + QStringLiteral(".lock");
#ifdef Q_OS_UNIX
    const QByteArray encoded = QFile::encodeName(lock);
    QLocalServer socket;
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    if (kind == QLatin1String("link")) {
        QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("pipe")), lock));
    }
    if (kind == QLatin1String("socket"))
        QVERIFY(socket.listen(lock));
#endif
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(lock));

    Order order = windowOrder(QStringLiteral("0650777"), {QStringLiteral("0043660 1")});
    order.path = iniPath();
    Child child(order);
    // Well under the 15 s a save waits for a lock that another program holds.
    QCOMPARE(child.end(5000), 1);
    // Windows writes a text stream's line ends as CR LF.
    QCOMPARE(QString::fromLocal8Bit(child.process.readAllStandardError().replace('\r', "").trimmed()),
             QStringLiteral(
                 "Unable to write to %1\nUnter dem Namen der Sperrdatei %2 liegt etwas anderes als eine "
                 "gewöhnliche Datei. Entfernen Sie es, dann lässt sich Options.ini wieder speichern.")
                 .arg(QDir::toNativeSeparators(iniPath()), QDir::toNativeSeparators(lock)));
    QCOMPARE(fileContent(iniPath()), fullFile);
    const QFileInfo after(lock);
    QVERIFY(after.exists() || after.isSymLink());
    QVERIFY(!after.isFile() || after.isSymLink());
}

void TestOptions::waitForALockIsTold_data()
{
    // clang-format off
    QTest::addColumn<bool>("held");  // by a program that runs; else a lock file with no holder
    QTest::newRow("held by another program") << true;
    QTest::newRow("left with no holder") << false;
    // clang-format on
}

// While another program holds the lock, the save says what it waits for, removes no temporary file of
// that program's save, and ends once the lock is free (or stale) with both saves in the file.
void TestOptions::waitForALockIsTold()
{
    QFETCH(bool, held);
    QVERIFY(putFile(iniPath(), fullFile));
    const QString leftover = iniPath() + QStringLiteral(".kovasim-save-FLXlVi");
    QVERIFY(putFile(leftover, fullFile));
    std::unique_ptr<Child> holder;
    QString expected;
    if (held) {
        Order order = rememberOrder(QStringLiteral("0043699 9"), int(EditStep::Locked));
        order.path = iniPath();
        holder = std::make_unique<Child>(order);
        QVERIFY(holder->reaches(EditStep::Locked));
        expected = QStringLiteral("Warte auf %1 (Prozess %2), das Options.ini gerade speichert …")
                       .arg(QCoreApplication::applicationName())
                       .arg(holder->process.processId());
    } else {
        // Made just short of the age at which it counts as stale, so the wait is short.
        QVERIFY(putFile(iniPath() + QStringLiteral(".lock"), QByteArrayLiteral("not a lock\n")));
        QFile lockFile(iniPath() + QStringLiteral(".lock"));
        QVERIFY(lockFile.open(QIODevice::ReadWrite));
        QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addMSecs(500 - IniFile::staleLockMs),
                                     QFileDevice::FileModificationTime));
        lockFile.close();
        expected = QStringLiteral("Warte auf die Sperrdatei %1, die zu keinem laufenden Programm gehört; sie "
                                  "verfällt nach höchstens 10 Sekunden …")
                       .arg(QDir::toNativeSeparators(iniPath() + QStringLiteral(".lock")));
    }

    Settings settings(OptionsLocation{iniPath(), false});
    QSignalSpy waiting(&settings, &Settings::waiting);
    QSignalSpy saved(&settings, &Settings::saveFinished);
    settings.save({QStringLiteral("0650222"),
                   Settings::PasswordToSave{QStringLiteral("0650222"), QString(), false},
                   sentInThisRun({QStringLiteral("0043660 2")})});
    QVERIFY(!waiting.isEmpty() || waiting.wait(waitBoundMs));
    QCOMPARE(waiting.at(0).at(0).toString(), expected);
    QVERIFY(QFile::exists(leftover));
    if (holder) {
        holder->goOn();
        QCOMPARE(holder->end(), 0);
    }
    QVERIFY(saved.wait(waitBoundMs));
    QVERIFY(!saved.at(0).at(0).value<Settings::SaveResult>().fileFailure);
    QCOMPARE(waiting.size(), 1);
    QVERIFY(!QFile::exists(leftover));
    QCOMPARE(
        fileContent(iniPath()),
        fullFileWith(QStringLiteral("0650222"),
                     held ? QStringList{"0043660 2", "0043699 9", "0043650 1", "0043650 2", "0043650 3"}
                          : QStringList{"0043660 2", "0043650 1", "0043650 2", "0043650 3", "0043650 4"}));
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app);
    TestOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_options.moc"
