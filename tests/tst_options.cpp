// Options.ini: what a load reads, what the program's save writes, where the file lives, and what two
// programs saving at once or a program killed in the middle of a save leave behind. The last two run
// this program again as a child that saves and is held or killed at a chosen point of the save.
#include "input/RecentRecipients.h"
#include "settings/Options.h"
#include "settings/Settings.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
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

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace kovasim;
using EditStep = IniFile::EditStep;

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

// The save the window makes at close when the password field was not touched: no credential store
// is asked, so the file is all there is. Gives the failure message, empty when the save ended well.
QString saveAsTheWindowDoes(const QString& path, const QString& username, const QStringList& recipients)
{
    Settings settings;
    settings.setLocation({path, false});
    QSignalSpy saved(&settings, &Settings::saved);
    QSignalSpy failed(&settings, &Settings::saveFailed);
    settings.save({username, QString(), false, recipients});
    if (!QTest::qWaitFor([&] { return !saved.isEmpty() || !failed.isEmpty(); }, waitBoundMs))
        return QStringLiteral("<no end of the save>");
    return failed.isEmpty() ? QString() : failed.at(0).at(0).toString();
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

int runChild(QCoreApplication& app)
{
    const QStringList order = qEnvironmentVariable(childVariable).split(QLatin1Char('|'));
    // save|PATH|USERNAME|RECIPIENT,RECIPIENT,...|KILL|HOLD   or   remember|PATH|ENTRY|KILL|HOLD
    const bool windowSave = order.value(0) == QLatin1String("save");
    killAt = order.value(windowSave ? 4 : 3).toInt();
    holdAt = order.value(windowSave ? 5 : 4).toInt();
    IniFile::setStepHook(&childStep);
    Settings settings;
    settings.setLocation({order.value(1), false});
    int status = -1;
    QEventLoop untilSaved;
    QObject::connect(&settings, &Settings::saved, &app, [&] {
        status = 0;
        untilSaved.quit();
    });
    QObject::connect(&settings, &Settings::saveFailed, &app, [&](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        status = 1;
        untilSaved.quit();
    });
    if (windowSave) {
        const QStringList recipients = order.value(3).split(QLatin1Char(','), Qt::SkipEmptyParts);
        settings.save({order.value(2), QString(), false, recipients});
    } else {
        const QString entry = order.value(2);
        settings.updateRecipients(
            [entry](const QStringList& list) { return rememberedRecipients(list, entry); });
    }
    if (status < 0)
        untilSaved.exec();
    return status;
}

struct Child
{
    // Starts this program as a child with the given order.
    explicit Child(const QString& order)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(childVariable), order);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {});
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
    void goOn() { process.write("\n"); }
    // The child's exit: 0 saved, 1 failed, -1 killed or not ended in time.
    int end()
    {
        if (!process.waitForFinished(waitBoundMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() == killedStatus)
            return -1;
        return process.exitCode();
    }

    QProcess process;
    QByteArray output;
};

QString windowOrder(const QString& path, const QString& username, const QStringList& recipients,
                    int kill = -1, int hold = -1)
{
    return QStringList{
        QStringLiteral("save"), path, username, recipients.join(QLatin1Char(',')), QString::number(kill),
        QString::number(hold)}
        .join(QLatin1Char('|'));
}

QString rememberOrder(const QString& path, const QString& entry, int hold = -1)
{
    return QStringList{QStringLiteral("remember"), path, entry, QStringLiteral("-1"), QString::number(hold)}
        .join(QLatin1Char('|'));
}

} // namespace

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
    void locationFollowsTheProgramsDirectory_data();
    void locationFollowsTheProgramsDirectory();
    void killedSaveLeavesTheOldOrTheNewFile_data();
    void killedSaveLeavesTheOldOrTheNewFile();
    void secondSaveStartsFromTheFirstOnesFile_data();
    void secondSaveStartsFromTheFirstOnesFile();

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
    QCOMPARE(saveAsTheWindowDoes(iniPath(), username, recipients), QString());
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
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650999"), recipients), QString());
    QTEST(fileContent(iniPath()), "expected");
}

void TestOptions::gapDoesNotComeBackAsDuplicate()
{
    QVERIFY(putFile(iniPath(), QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\nNumber4=d\nNumber5=e\n")));
    const QStringList loaded = parseOptions(fileContent(iniPath())).recipients;
    QCOMPARE(saveAsTheWindowDoes(iniPath(), {}, loaded), QString());
    QCOMPARE(parseOptions(fileContent(iniPath())).recipients, loaded);
}

void TestOptions::longValueSavedWholeAndLoadedCut()
{
    const QString longEntry = QStringLiteral("0043650 ") + QString(2040, QLatin1Char('9'));
    QCOMPARE(longEntry.size(), 2048);
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650123"), {longEntry}), QString());
    QVERIFY(fileContent(iniPath()).contains(QByteArray("Number1=" + longEntry.toLatin1() + "\r\n")));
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
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650123"), {QStringLiteral("0043650 1")}),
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

void TestOptions::locationFollowsTheProgramsDirectory_data()
{
    // clang-format off
    QTest::addColumn<bool>("writable");   // the user may write the program's directory
    QTest::addColumn<bool>("fileThere");  // Options.ini is beside the program
    QTest::addColumn<bool>("besideProgram");
    QTest::newRow("portable copy in the user's own folder") << true << false << true;
    QTest::newRow("portable copy with its file") << true << true << true;
    QTest::newRow("installed copy, the file made there by hand") << false << true << true;
    QTest::newRow("installed copy") << false << false << false;
    // clang-format on
}

// The user's own directory is only named here, not made: the first save makes it.
void TestOptions::locationFollowsTheProgramsDirectory()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions and other users");
#else
    QFETCH(bool, writable);
    QFETCH(bool, fileThere);
    QFETCH(bool, besideProgram);
    QVERIFY(setMode(m_dir->path(), 0755)); // the other user must reach the directories below
    const QString program = m_dir->filePath(QStringLiteral("bin"));
    const QString user = m_dir->filePath(QStringLiteral("config/kovasim-sms"));
    QVERIFY(QDir().mkpath(program));
    if (fileThere)
        QVERIFY(putFile(program + QStringLiteral("/Options.ini"), fullFile));
    QVERIFY(setMode(program, writable ? 0777 : 0555));

    const int chosen = asUnprivilegedUser([&] {
        const OptionsLocation location = chooseOptionsLocation(program, user);
        if (location.path == program + QStringLiteral("/Options.ini") && !location.createDirectory)
            return 1;
        if (location.path == user + QStringLiteral("/Options.ini") && location.createDirectory)
            return 2;
        return 3;
    });
    QVERIFY(setMode(program, 0700));
    QCOMPARE(chosen, besideProgram ? 1 : 2);
    QVERIFY(!QFile::exists(user));
    QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Hidden),
             fileThere ? QStringList{QStringLiteral("Options.ini")} : QStringList());
#endif
}

void TestOptions::killedSaveLeavesTheOldOrTheNewFile_data()
{
    // clang-format off
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("before the lock") << int(EditStep::Started) << false;
    QTest::newRow("holding the lock") << int(EditStep::Locked) << false;
    QTest::newRow("file read") << int(EditStep::Read) << false;
    QTest::newRow("temporary file made") << int(EditStep::TemporaryOpened) << false;
    QTest::newRow("temporary file written") << int(EditStep::Written) << false;
    QTest::newRow("file replaced, lock held") << int(EditStep::Replaced) << true;
    QTest::newRow("lock given back") << int(EditStep::Unlocked) << true;
    // clang-format on
}

// A program killed at any point of its save (power loss, a crash, a log-off that kills it) leaves the
// old file or the new one, whole; a lock it leaves behind does not stop the next save.
void TestOptions::killedSaveLeavesTheOldOrTheNewFile()
{
    QFETCH(int, step);
    QFETCH(bool, replaced);
    QVERIFY(putFile(iniPath(), fullFile));
    const QStringList recipients{QStringLiteral("0043660 1"), QStringLiteral("0043660 2")};
    const QByteArray saved = withRecipients(withUsername(fullFile, QStringLiteral("0650777")), recipients);

    Child child(windowOrder(iniPath(), QStringLiteral("0650777"), recipients, step));
    QVERIFY(child.reaches(EditStep(step)));
    QCOMPARE(child.end(), -1);
#ifdef Q_OS_WIN
    QCOMPARE(child.process.exitCode(), killedStatus);
#else
    QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
#endif
    QCOMPARE(fileContent(iniPath()), replaced ? saved : fullFile);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(saveAsTheWindowDoes(iniPath(), QStringLiteral("0650888"), recipients), QString());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(parseOptions(fileContent(iniPath())).username, QStringLiteral("0650888"));
}

void TestOptions::secondSaveStartsFromTheFirstOnesFile_data()
{
    // clang-format off
    QTest::addColumn<QString>("first");   // held while it holds the lock, until the second waits for it
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QStringList>("recipients");
    const QString path = QStringLiteral("%1");
    QTest::newRow("two windows, different logins and lists") << windowOrder(path, QStringLiteral("0650111"), {QStringLiteral("0043660 1")}, -1, int(EditStep::Read)) << windowOrder(path, QStringLiteral("0650222"), {QStringLiteral("0043660 2"), QStringLiteral("0043660 3")}) << QStringLiteral("0650222") << QStringList{QStringLiteral("0043660 2"), QStringLiteral("0043660 3")};
    QTest::newRow("a window, then a recipient from the command line") << windowOrder(path, QStringLiteral("0650111"), {QStringLiteral("0043660 1")}, -1, int(EditStep::Read)) << rememberOrder(path, QStringLiteral("0043699 9")) << QStringLiteral("0650111") << QStringList{QStringLiteral("0043699 9"), QStringLiteral("0043660 1")};
    QTest::newRow("a recipient from the command line, then a window") << rememberOrder(path, QStringLiteral("0043699 9"), int(EditStep::Read)) << windowOrder(path, QStringLiteral("0650222"), {QStringLiteral("0043660 2")}) << QStringLiteral("0650222") << QStringList{QStringLiteral("0043660 2")};
    // clang-format on
}

// The second program's save waits for the first one's lock and starts from the file it wrote, so the
// file holds the whole of the later save on top of the earlier one, never a mix of what each read.
void TestOptions::secondSaveStartsFromTheFirstOnesFile()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(putFile(iniPath(), fullFile));

    Child earlier(first.arg(iniPath()));
    QVERIFY(earlier.reaches(EditStep::Read));
    Child later(second.arg(iniPath()));
    QVERIFY(later.reaches(EditStep::Busy));
    earlier.goOn();
    QCOMPARE(earlier.end(), 0);
    QCOMPARE(later.end(), 0);

    const StoredOptions options = parseOptions(fileContent(iniPath()));
    QTEST(options.username, "username");
    QTEST(options.recipients, "recipients");
    const QByteArray text = fileContent(iniPath());
    QVERIFY(text.startsWith("; Kovasim SMS\r\n"));
    QVERIFY(text.contains("Number6=0043699 6\r\n") && text.endsWith("[Proxy]\r\nHost=proxy.example\r\n"));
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
