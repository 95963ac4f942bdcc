#include "settings/IniFile.h"
#include "settings/IniFileTesting.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <linux/capability.h>
#include <QMap>
#include <QProcess>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

using kovasim::IniFile;
namespace IniText = kovasim::IniText;

namespace {

using Outcome = IniFile::EditResult::Outcome;

// The failure an edit reports; empty when it was done.
QString editFailure(const QString& path, const IniFile::Change& change)
{
    const IniFile::EditResult result = IniFile(path).edit(change);
    return result.outcome == Outcome::Failed ? result.failure.text() : QString();
}

// The edit most tests make: one key added to the recipients section.
QByteArray addNumber2(const QByteArray& text)
{
    return IniText::write(text, "To", "Number2", "2");
}

#ifdef Q_OS_UNIX
// What a write that had to be refused left: 0 when it failed with the message naming the file, 1 otherwise.
int refusedWrite(const QString& path)
{
    const IniFile::EditResult result = IniFile(path).edit(addNumber2);
    return result.outcome == IniFile::EditResult::Outcome::Failed &&
                   result.failure.text() ==
                       QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path)
               ? 0
               : 1;
}

// The group's and others' bits the save's temporary file had at each step, in the folder being saved.
QString watchedFolder;
uint temporaryOthersBits = 0;
int temporariesSeen = 0;
void noteTemporaryMode(kovasim::testing::EditStep step)
{
    if (step != kovasim::testing::EditStep::TemporaryOpened && step != kovasim::testing::EditStep::Written)
        return;
    const QDir folder(watchedFolder);
    for (const QString& name :
         folder.entryList({QStringLiteral("Options.ini.kovasim-save-*")}, QDir::Files)) {
        struct stat info = {};
        if (::stat(QFile::encodeName(folder.filePath(name)).constData(), &info) == 0) {
            temporaryOthersBits |= info.st_mode & 077;
            ++temporariesSeen;
        }
    }
}

// At one step of an edit, the path is made a link to another file, as someone else could do meanwhile.
kovasim::testing::EditStep swapAt = kovasim::testing::EditStep::Started;
QString swappedPath;
QString swappedTo;
void swapInALink(kovasim::testing::EditStep step)
{
    if (step != swapAt || swappedPath.isEmpty())
        return;
    QFile::remove(swappedPath);
    QFile::link(swappedTo, swappedPath);
    swappedPath.clear();
}

ino_t inodeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Makes every write that would grow a file past the given size fail with EFBIG, as a full disk would;
// file permissions cannot do that here, since the tests run as root.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved = {};
    void (*m_savedHandler)(int) = nullptr;
};

// Takes one capability out of the effective set of this thread for as long as it lives (it stays in the
// permitted set, so it can come back): root without CAP_SETFCAP may not give a file capabilities.
class WithoutCapability
{
public:
    explicit WithoutCapability(int capability)
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[capability / 32].effective &= ~(1u << (capability % 32));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutCapability() { ::syscall(SYS_capset, &m_header, m_saved); }
    WithoutCapability(const WithoutCapability&) = delete;
    WithoutCapability& operator=(const WithoutCapability&) = delete;
    bool lowered() const { return m_lowered; }

private:
    __user_cap_header_struct m_header = {};
    __user_cap_data_struct m_saved[2] = {};
    bool m_lowered = false;
};

// A file capability (cap_net_raw, permitted and effective) as the kernel stores it.
const QByteArray fileCapability =
    bytes("\x01\x00\x00\x02\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00");

#endif

// A file as a user may have edited it: comments, foreign sections and keys, odd spacing, a key of the
// recipients section beyond the five the program uses.
const QByteArray editedFile = QByteArrayLiteral("; written by hand\r\n"
                                                "[Window]\r\n"
                                                "Left = 10 \r\n"
                                                "\r\n"
                                                "  [ userdata ]  \r\n"
                                                "\tUSERNAME =  0650111  \r\n"
                                                "Theme=dark\r\n"
                                                "\r\n"
                                                "[To]\r\n"
                                                "Number1=0043650 1\r\n"
                                                "; kept for later\r\n"
                                                "Number6=0043699 6\r\n"
                                                "\r\n"
                                                "\r\n"
                                                "[Other]\r\n"
                                                "Number1=not a recipient\r\n");

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void remove_data();
    void remove();
    void writeChangesOnlyItsLine();

    void oddFilesReadAsEmptyAndAreNeverReplaced_data();
    void oddFilesReadAsEmptyAndAreNeverReplaced();
    void largeFileIsReadWhole();
    void editReplacesTheFileWhole();
    void editKeepsThePermissions_data();
    void editKeepsThePermissions();
    void editThatChangesNothingWritesNothing();
    void editWaitsForAnotherProgramsLock();
    void fileWriteFailureNamesTheFile_data();
    void fileWriteFailureNamesTheFile();
    void fileWriteFailureKeepsTheOldFile();
    void fileInADirectoryNotToBeWrittenIsNeverWrittenInPlace();
    void seedIsReadUntilTheFileExists_data();
    void seedIsReadUntilTheFileExists();
    void editKeepsOwnerGroupAndMode_data();
    void editKeepsOwnerGroupAndMode();
    void editCarriesAccessListAndAttributes_data();
    void editCarriesAccessListAndAttributes();
    void leftoverTemporariesAreRemoved_data();
    void leftoverTemporariesAreRemoved();
    void fileThatCannotBeReadIsNotReplaced();
    void onlyTheFileReadIsReplaced_data();
    void onlyTheFileReadIsReplaced();
};

void TestIniFile::read_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray longValue(2048, 'x');
    QTest::newRow("stray CR ending the text is a line end") << QByteArrayLiteral("[s]\nx=1\r") << QByteArrayLiteral("s") << QByteArrayLiteral("x") << QByteArrayLiteral("1");
    QTest::newRow("empty text") << QByteArray() << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("default");
    QTest::newRow("missing section") << QByteArrayLiteral("[From]\nNumber1=a\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("default");
    QTest::newRow("missing key") << QByteArrayLiteral("[To]\nNumber2=a\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("default");
    QTest::newRow("key of another section") << QByteArrayLiteral("[To]\n[From]\nNumber1=a\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("default");
    QTest::newRow("key before any section") << QByteArrayLiteral("Number1=a\n[To]\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("default");
    QTest::newRow("comment is not a key") << QByteArrayLiteral("[To]\n;Number1=a\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("default");
    QTest::newRow("empty value is empty, not the default") << QByteArrayLiteral("[To]\nNumber1=\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArray();
    QTest::newRow("names in other case") << QByteArrayLiteral("[tO]\nnUMBER1=a\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("a");
    QTest::newRow("only ASCII case is folded") << QByteArrayLiteral("[\xC4rger]\nk=a\n") << QByteArrayLiteral("\xE4rger") << QByteArrayLiteral("k") << QByteArrayLiteral("default");
    QTest::newRow("blanks around names and value") << QByteArrayLiteral("  [ To ]  \n \t Number1 \t=  0043 650 \t\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("0043 650");
    QTest::newRow("CRLF lines") << QByteArrayLiteral("[To]\r\nNumber1=a\r\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("a");
    QTest::newRow("unterminated last line") << QByteArrayLiteral("[To]\r\nNumber1=a") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("a");
    QTest::newRow("value holding = and quotes") << QByteArrayLiteral("[To]\nNumber1=\"a=b\"\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("\"a=b\"");
    QTest::newRow("first of two equal keys") << QByteArrayLiteral("[To]\nNumber1=a\nnumber1=b\n") << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << QByteArrayLiteral("a");
    QTest::newRow("UTF-8 byte order mark before the first section") << QByteArrayLiteral("\xEF\xBB\xBF[Userdata]\r\nUsername=0650\r\n") << QByteArrayLiteral("Userdata") << QByteArrayLiteral("Username") << QByteArrayLiteral("0650");
    QTest::newRow("2048 characters read as 2047") << QByteArray("[To]\nNumber1=" + longValue + '\n') << QByteArrayLiteral("To") << QByteArrayLiteral("Number1") << longValue.left(2047);
    // clang-format on
}

void TestIniFile::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    QCOMPARE(IniText::read(text, section, key, QByteArrayLiteral("default")), expected);
}

void TestIniFile::write_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray to = QByteArrayLiteral("To");
    const QByteArray number2 = QByteArrayLiteral("Number2");
    QTest::newRow("new text is CRLF") << QByteArray() << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[To]\r\nNumber2=b\r\n");
    QTest::newRow("new section at the end, LF kept") << QByteArrayLiteral("[A]\nk=v\n\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[A]\nk=v\n\n[To]\nNumber2=b\n");
    QTest::newRow("new section after an unterminated line") << QByteArrayLiteral("[A]\r\nk=v") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[A]\r\nk=v\r\n[To]\r\nNumber2=b\r\n");
    // Found by fuzzing: the added line end must not make the stray CR part of the other key's value.
    QTest::newRow("new key after an unterminated line ending in CR") << QByteArrayLiteral("[s]\nx=1\r") << QByteArrayLiteral("s") << QByteArrayLiteral("k") << QByteArrayLiteral("v") << QByteArrayLiteral("[s]\nx=1\r\nk=v\n");
    QTest::newRow("new section after an unterminated line ending in CR") << QByteArrayLiteral("[s]\r\nx=1\r") << QByteArrayLiteral("t") << QByteArrayLiteral("k") << QByteArrayLiteral("v") << QByteArrayLiteral("[s]\r\nx=1\r\n[t]\r\nk=v\r\n");
    QTest::newRow("new key after the last key, before the blank lines") << QByteArrayLiteral("[To]\nNumber1=a\n\n\n[B]\nx=1\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\n\n\n[B]\nx=1\n");
    QTest::newRow("new key before a trailing comment") << QByteArrayLiteral("[To]\nNumber1=a\n; about B\n[B]\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\n; about B\n[B]\n");
    QTest::newRow("new key in an empty section") << QByteArrayLiteral("[To]\n\n[B]\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[To]\nNumber2=b\n\n[B]\n");
    QTest::newRow("new key after an unterminated header") << QByteArrayLiteral("[A]\r\n[To]") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[A]\r\n[To]\r\nNumber2=b\r\n");
    QTest::newRow("replace keeps spelling, spacing and line end") << QByteArrayLiteral("[to]\r\n  NUMBER2 =  old  \r\nNumber3=c") << to << number2 << QByteArrayLiteral("new") << QByteArrayLiteral("[to]\r\n  NUMBER2 =  new\r\nNumber3=c");
    QTest::newRow("replace on an unterminated last line") << QByteArrayLiteral("[To]\nNumber2=old") << to << number2 << QByteArrayLiteral("new") << QByteArrayLiteral("[To]\nNumber2=new");
    QTest::newRow("replace a key written without =") << QByteArrayLiteral("[To]\nNumber2\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[To]\nNumber2=b\n");
    QTest::newRow("replace the first of two equal keys") << QByteArrayLiteral("[To]\nNumber2=a\nNumber2=z\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("[To]\nNumber2=b\nNumber2=z\n");
    QTest::newRow("empty value keeps the key") << QByteArrayLiteral("[To]\nNumber2 = old\n") << to << number2 << QByteArray() << QByteArrayLiteral("[To]\nNumber2 =\n");
    QTest::newRow("value stored as it is") << QByteArray() << to << number2 << QByteArrayLiteral(" \"a\\b\";=[c] ") << QByteArrayLiteral("[To]\r\nNumber2= \"a\\b\";=[c] \r\n");
    QTest::newRow("value cut at LF") << QByteArrayLiteral("[To]\n") << to << number2 << QByteArrayLiteral("a\n[Userdata]\nPassword=x") << QByteArrayLiteral("[To]\nNumber2=a\n");
    QTest::newRow("value cut at CR") << QByteArrayLiteral("[To]\n") << to << number2 << QByteArrayLiteral("a\rb\nc") << QByteArrayLiteral("[To]\nNumber2=a\n");
    QTest::newRow("UTF-8 byte order mark kept, its section found") << QByteArrayLiteral("\xEF\xBB\xBF[To]\r\nNumber2=old\r\n") << to << number2 << QByteArrayLiteral("b") << QByteArrayLiteral("\xEF\xBB\xBF[To]\r\nNumber2=b\r\n");
    QTest::newRow("value starting with CRLF") << QByteArrayLiteral("[To]\nNumber2=old\n") << to << number2 << QByteArrayLiteral("\r\nb") << QByteArrayLiteral("[To]\nNumber2=\n");
    // clang-format on
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    QCOMPARE(IniText::write(before, section, key, value), after);
}

void TestIniFile::remove_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QByteArray userdata = QByteArrayLiteral("[Userdata]\r\nUsername=a\r\n");
    QTest::newRow("missing section") << userdata << userdata;
    QTest::newRow("missing key") << QByteArrayLiteral("[To]\nNumber1=a\n") << QByteArrayLiteral("[To]\nNumber1=a\n");
    QTest::newRow("line and its line end go") << QByteArrayLiteral("[To]\r\nNumber1=a\r\nnumber5 = e\r\n\r\n[B]\r\nNumber5=x\r\n") << QByteArrayLiteral("[To]\r\nNumber1=a\r\n\r\n[B]\r\nNumber5=x\r\n");
    QTest::newRow("unterminated last line") << QByteArrayLiteral("[To]\nNumber1=a\nNumber5=e") << QByteArrayLiteral("[To]\nNumber1=a\n");
    QTest::newRow("every copy in the section") << QByteArrayLiteral("[To]\nNumber5=e\nNumber1=a\nNUMBER5=f\n") << QByteArrayLiteral("[To]\nNumber1=a\n");
    // clang-format on
}

void TestIniFile::remove()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(IniText::remove(before, QByteArrayLiteral("To"), QByteArrayLiteral("Number5")), after);
}

void TestIniFile::writeChangesOnlyItsLine()
{
    QByteArray text = IniText::write(editedFile, QByteArrayLiteral("Userdata"), QByteArrayLiteral("Username"),
                                     QByteArrayLiteral("0650222"));
    text =
        IniText::write(text, QByteArrayLiteral("To"), QByteArrayLiteral("Number2"), QByteArrayLiteral("2"));
    text =
        IniText::write(text, QByteArrayLiteral("To"), QByteArrayLiteral("Number1"), QByteArrayLiteral("1"));
    text = IniText::remove(text, QByteArrayLiteral("Userdata"), QByteArrayLiteral("Password"));

    QByteArray expected = editedFile;
    expected.replace(QByteArrayLiteral("\tUSERNAME =  0650111  \r\n"),
                     QByteArrayLiteral("\tUSERNAME =  0650222\r\n"));
    expected.replace(QByteArrayLiteral("Number1=0043650 1\r\n"), QByteArrayLiteral("Number1=1\r\n"));
    expected.replace(QByteArrayLiteral("Number6=0043699 6\r\n"),
                     QByteArrayLiteral("Number6=0043699 6\r\nNumber2=2\r\n"));
    QCOMPARE(text, expected);
}

namespace {
enum class OddFile { Missing, Directory, Fifo, LinkToDevice, DanglingLink };
} // namespace
Q_DECLARE_METATYPE(OddFile)

void TestIniFile::oddFilesReadAsEmptyAndAreNeverReplaced_data()
{
    // clang-format off
    QTest::addColumn<OddFile>("kind");
    QTest::addColumn<bool>("editable"); // an edit may create the file
    QTest::newRow("missing") << OddFile::Missing << true;
    QTest::newRow("a directory") << OddFile::Directory << false;
#ifdef Q_OS_UNIX
    QTest::newRow("a FIFO, whose open would wait for a writer") << OddFile::Fifo << false;
    QTest::newRow("a link to /dev/zero, which never ends") << OddFile::LinkToDevice << false;
    QTest::newRow("a link to nothing") << OddFile::DanglingLink << false;
#endif
    // clang-format on
}

// Reading never blocks and never runs away; an edit replaces only what it could read whole.
void TestIniFile::oddFilesReadAsEmptyAndAreNeverReplaced()
{
    QFETCH(OddFile, kind);
    QFETCH(bool, editable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QByteArray encoded = QFile::encodeName(path);
    switch (kind) {
    case OddFile::Missing:
        break;
    case OddFile::Directory:
        QVERIFY(QDir().mkdir(path));
        break;
#ifdef Q_OS_UNIX
    case OddFile::Fifo:
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        break;
    case OddFile::LinkToDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case OddFile::DanglingLink:
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone/Options.ini")), path));
        break;
#else
    default:
        QSKIP("no such file on this system");
#endif
    }
#ifdef Q_OS_UNIX
    struct stat before = {};
    ::lstat(encoded.constData(), &before);
#endif

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(IniFile(path).load(), QByteArray());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    const QString failure = editFailure(path, addNumber2);
    if (editable) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(fileContent(path), QByteArray("[To]\r\nNumber2=2\r\n"));
        return;
    }
    QCOMPARE(failure, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
#ifdef Q_OS_UNIX
    struct stat after = {};
    ::lstat(encoded.constData(), &after);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
#endif
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Options.ini.lock"))));
}

void TestIniFile::largeFileIsReadWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QByteArray large = editedFile + "[Filler]\r\n" + QByteArray(50 * 1024 * 1024, 'x') + "\r\n";
    QVERIFY(putFile(path, large));
    QCOMPARE(IniFile(path).load().size(), large.size());
    IniFile(path).edit(addNumber2);
    QCOMPARE(fileContent(path), addNumber2(large));
}

// A new inode shows the text went to a new file that was renamed over the old one, not rewritten in place.
void TestIniFile::editReplacesTheFileWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    QVERIFY(putFile(path, editedFile));
#ifdef Q_OS_UNIX
    const ino_t before = inodeOf(path);
#endif

    QCOMPARE(IniFile(path).edit(addNumber2).outcome, Outcome::Done);
    QCOMPARE(fileContent(path), addNumber2(editedFile));
#ifdef Q_OS_UNIX
    QVERIFY(inodeOf(path) != before);
#endif
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Options.ini")});
}

void TestIniFile::editKeepsThePermissions_data()
{
    // clang-format off
    QTest::addColumn<uint>("mode");
    QTest::newRow("read-only for everyone (written here as root)") << 0444u;
    QTest::newRow("owner and group only") << 0640u;
    QTest::newRow("owner only") << 0600u;
    QTest::newRow("everyone may read") << 0644u;
    // clang-format on
}

void TestIniFile::editKeepsThePermissions()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions, users and limits");
#else
    QFETCH(uint, mode);
    if (mode == 0444u && ::geteuid() != 0)
        QSKIP("only root may write a read-only file");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    QVERIFY(putFile(path, editedFile));
    QVERIFY(setMode(path, mode));

    // What the file held is never open to more people than the file was, not even while it is written.
    watchedFolder = dir.path();
    temporaryOthersBits = 0;
    temporariesSeen = 0;
    kovasim::testing::setEditStepHook(&noteTemporaryMode);
    IniFile(path).edit(addNumber2);
    kovasim::testing::setEditStepHook(nullptr);
    QCOMPARE(temporariesSeen, 2);
    QCOMPARE(temporaryOthersBits & ~mode, 0u);
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(uint(after.st_mode & 07777), mode);
    QCOMPARE(fileContent(path), addNumber2(editedFile));
#endif
}

void TestIniFile::editThatChangesNothingWritesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const auto removePassword = [](const QByteArray& text) {
        return IniText::remove(text, "Userdata", "Password");
    };
    IniFile(path).edit(removePassword);
    QVERIFY(!QFile::exists(path));

    QVERIFY(putFile(path, editedFile));
#ifdef Q_OS_UNIX
    const ino_t before = inodeOf(path);
    IniFile(path).edit(removePassword);
    QCOMPARE(inodeOf(path), before);
#else
    IniFile(path).edit(removePassword);
    QCOMPARE(fileContent(path), editedFile);
#endif
}

// The lock beside the file is held for the whole edit; while another program holds it, an edit reads
// nothing, writes nothing and says so.
void TestIniFile::editWaitsForAnotherProgramsLock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    QVERIFY(putFile(path, editedFile));
    bool changed = false;
    const auto change = [&changed](const QByteArray& text) {
        changed = true;
        return addNumber2(text);
    };
    {
        QLockFile other(path + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        QCOMPARE(IniFile(path).edit(change).outcome, Outcome::Busy);
        QVERIFY(!changed);
        QCOMPARE(fileContent(path), editedFile);
    }
    QCOMPARE(IniFile(path).edit(change).outcome, Outcome::Done);
    QCOMPARE(fileContent(path), addNumber2(editedFile));
    QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
}

void TestIniFile::fileWriteFailureNamesTheFile_data()
{
    // clang-format off
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("directoryInTheWay");
    QTest::newRow("a directory where the file goes") << QStringLiteral("Options.ini") << true;
    QTest::newRow("missing parent directory") << QStringLiteral("missing/Options.ini") << false;
    // clang-format on
}

// The path is given relative to the working directory; the message names the full path.
void TestIniFile::fileWriteFailureNamesTheFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, directoryInTheWay);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (directoryInTheWay) {
        QVERIFY(QDir(dir.path()).mkdir(relativePath));
        QVERIFY(putFile(dir.filePath(relativePath + QStringLiteral("/inside")), QByteArrayLiteral("kept")));
    }
    const QString savedWorkingDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));

    const QString message = editFailure(relativePath, addNumber2);
    QVERIFY(QDir::setCurrent(savedWorkingDirectory));

    const QString fullPath = QDir(dir.path()).absoluteFilePath(relativePath);
    QCOMPARE(message, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(fullPath));
    QCOMPARE(QFileInfo(fullPath).isDir(), directoryInTheWay);
    if (directoryInTheWay)
        QCOMPARE(fileContent(fullPath + QStringLiteral("/inside")), QByteArrayLiteral("kept"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A write that runs out of room (here: a file size limit) fails and leaves the old file as it was,
// with no temporary left behind.
void TestIniFile::fileWriteFailureKeepsTheOldFile()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions, users and limits");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    QVERIFY(putFile(path, editedFile));

    QString failure;
    {
        const FileSizeLimit limit(editedFile.size());
        failure = editFailure(path, [](const QByteArray& text) {
            return IniText::write(text, "To", "Number2", QByteArray(4096, '2'));
        });
    }
    QCOMPARE(failure, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
    QCOMPARE(fileContent(path), editedFile);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Options.ini")});
#endif
}

// A write in place could be cut off half way by a kill; where the directory takes no temporary file, the
// file stays as it is and the edit says so. A file that is missing there cannot be made either.
void TestIniFile::fileInADirectoryNotToBeWrittenIsNeverWrittenInPlace()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions, users and limits");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QString missing = dir.filePath(QStringLiteral("Missing.ini"));
    QVERIFY(putFile(path, editedFile));
    const ino_t before = inodeOf(path);
    QVERIFY(setMode(path, 0666) && setMode(dir.path(), 0555));

    const int result = asUnprivilegedUser([&] { return refusedWrite(path) + 2 * refusedWrite(missing); });
    QVERIFY(setMode(dir.path(), 0700));
    QCOMPARE(result, 0);
    QCOMPARE(fileContent(path), editedFile);
    QCOMPARE(inodeOf(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Options.ini")});
#endif
}

void TestIniFile::seedIsReadUntilTheFileExists_data()
{
    // clang-format off
    QTest::addColumn<uint>("seedMode");  // 0: no seed file
    QTest::addColumn<QByteArray>("firstText");
    QTest::newRow("a seed the user may read") << 0644u << editedFile;
    QTest::newRow("a seed the user may not read") << 0600u << QByteArray();
    QTest::newRow("no seed file") << 0u << QByteArray();
    // clang-format on
}

// The file beside a portable copy in a folder the user may not write: its values are read while the
// user's own file is missing, the first edit writes them there, and the seed itself is never touched.
void TestIniFile::seedIsReadUntilTheFileExists()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions and other users");
#else
    QFETCH(uint, seedMode);
    QFETCH(QByteArray, firstText);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(setMode(dir.path(), 0755));
    const QString seed = dir.filePath(QStringLiteral("program/Options.ini"));
    const QString path = dir.filePath(QStringLiteral("user/Options.ini"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("program"))) &&
            QDir().mkpath(dir.filePath(QStringLiteral("user"))));
    QVERIFY(setMode(dir.filePath(QStringLiteral("user")), 0777));
    if (seedMode != 0) {
        QVERIFY(putFile(seed, editedFile));
        QVERIFY(setMode(seed, seedMode));
    }

    const int result = asUnprivilegedUser([&] {
        IniFile file(path, seed);
        if (file.load() != firstText)
            return 1;
        if (file.edit(addNumber2).outcome != Outcome::Done)
            return 2;
        return fileContent(path) == addNumber2(firstText) && file.load() == addNumber2(firstText) ? 0 : 3;
    });
    QCOMPARE(result, 0);
    if (seedMode != 0)
        QCOMPARE(fileContent(seed), editedFile);
    else
        QVERIFY(!QFile::exists(seed));
#endif
}

void TestIniFile::onlyTheFileReadIsReplaced_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("linkFromTheStart"); // Options.ini leads to a file of the user's elsewhere
    QTest::addColumn<bool>("missing");          // there was no Options.ini yet
    using Step = kovasim::testing::EditStep;
    QTest::newRow("swapped after the read") << int(Step::Read) << false << false;
    QTest::newRow("swapped after the temporary file is written") << int(Step::Written) << false << false;
    QTest::newRow("a link from the start, swapped after the read") << int(Step::Read) << true << false;
    QTest::newRow("a link from the start, swapped after writing") << int(Step::Written) << true << false;
    QTest::newRow("made a link after a missing file was read") << int(Step::Read) << false << true;
}

// Options.ini is made a link to someone else's file between the read under the lock and the replacement:
// the save fails and says so, that file and the user's stay as they were, and nothing is left behind.
void TestIniFile::onlyTheFileReadIsReplaced()
{
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links a user may make");
#else
    QFETCH(int, step);
    QFETCH(bool, linkFromTheStart);
    QFETCH(bool, missing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("own")) &&
            QDir(dir.path()).mkpath(QStringLiteral("other")));
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QString own = dir.filePath(QStringLiteral("own/Options.ini"));
    const QString victim = dir.filePath(QStringLiteral("other/notes.txt"));
    const QByteArray victimText = "someone else's file\n";
    QVERIFY(putFile(victim, victimText));
    if (!missing)
        QVERIFY(putFile(linkFromTheStart ? own : path, editedFile));
    if (linkFromTheStart)
        QVERIFY(QFile::link(own, path));
    swapAt = kovasim::testing::EditStep(step);
    swappedPath = path;
    swappedTo = victim;
    kovasim::testing::setEditStepHook(&swapInALink);
    const QString failure = editFailure(path, addNumber2);
    kovasim::testing::setEditStepHook(nullptr);

    QVERIFY(swappedPath.isEmpty()); // the link was swapped in
    QCOMPARE(failure.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
    QCOMPARE(fileContent(victim), victimText);
    QCOMPARE(QFileInfo(path).symLinkTarget(), victim);
    if (linkFromTheStart)
        QCOMPARE(fileContent(own), editedFile);
    for (const QString& folder :
         {dir.path(), dir.filePath(QStringLiteral("own")), dir.filePath(QStringLiteral("other"))})
        QVERIFY2(QDir(folder).entryList({QStringLiteral("*.kovasim-save-*")}, QDir::Files).isEmpty(),
                 qPrintable(folder));
#endif
}

void TestIniFile::editKeepsOwnerGroupAndMode_data()
{
    // clang-format off
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<bool>("byNobody"); // saved by nobody rather than root
    QTest::addColumn<QString>("reason"); // empty: the save keeps all three; else it fails and says why
    const uint nobody = 65534;
    QTest::newRow("nobody's file, setgid, saved by root") << nobody << nobody << 02750u << false << QString();
    QTest::newRow("nobody's file, no rights at all, saved by root") << nobody << nobody << 0000u << false << QString();
    QTest::newRow("nobody's private file, saved by root") << nobody << nobody << 0600u << false << QString();
    QTest::newRow("root's file that nobody may write") << 0u << 0u << 0666u << true << QStringLiteral("Die Datei gehört root (Gruppe root) und bleibt unverändert: Eine neue Datei würde nobody (Gruppe nogroup) gehören und wäre für root womöglich nicht lesbar.");
    // The user's own file in a group the user is not in: only the group would change, and with it who
    // may read the file through that group.
    QTest::newRow("nobody's file of root's group, saved by nobody") << nobody << 0u << 0640u << true << QStringLiteral("Die Datei gehört nobody (Gruppe root) und bleibt unverändert: Eine neue Datei gehörte der Gruppe nogroup, und wer sie bisher über die Gruppe root lesen durfte, könnte es womöglich nicht mehr.");
    // clang-format on
}

// A save by root (sudo) of a user's file leaves a file that user can still read, with its group and
// every bit of its mode; where the process may not give the new file to the old owner, it fails and
// the old file stays.
void TestIniFile::editKeepsOwnerGroupAndMode()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX owners and permissions");
#else
    if (::geteuid() != 0)
        QSKIP("needs root, who may give a file to another user");
    QFETCH(uint, owner);
    QFETCH(uint, group);
    QFETCH(uint, mode);
    QFETCH(bool, byNobody);
    QFETCH(QString, reason);
    const bool kept = reason.isEmpty();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(setMode(dir.path(), 0777));
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QByteArray encoded = QFile::encodeName(path);
    QVERIFY(putFile(path, editedFile));
    QCOMPARE(::chown(encoded.constData(), owner, group), 0);
    QVERIFY(setMode(path, mode));
    struct stat before = {};
    QCOMPARE(::stat(encoded.constData(), &before), 0);

    // The message comes back through a file, from a child that has become nobody.
    const QString said = dir.filePath(QStringLiteral("said"));
    const auto edit = [&] { return putFile(said, editFailure(path, addNumber2).toUtf8()) ? 0 : 1; };
    QCOMPARE(byNobody ? asUnprivilegedUser(edit) : edit(), 0);
    QCOMPARE(QString::fromUtf8(fileContent(said)),
             kept ? QString()
                  : QStringLiteral("Unable to write to %1\n%2").arg(QDir::toNativeSeparators(path), reason));
    QVERIFY(QFile::remove(said));
    struct stat after = {};
    QCOMPARE(::stat(encoded.constData(), &after), 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(uint(after.st_mode & 07777), mode);
    QCOMPARE(fileContent(path), kept ? addNumber2(editedFile) : editedFile);
    if (!kept)
        QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Options.ini")});
#endif
}

void TestIniFile::editCarriesAccessListAndAttributes_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("fileAcl");      // setfacl -m entries on the file
    QTest::addColumn<QStringList>("folderDefault"); // setfacl -d -m entries on the folder, set after the file
    QTest::addColumn<bool>("capability");          // the file carries a capability, which this process may not set
    QTest::addColumn<QByteArrayList>("attributes"); // further attributes on the file
    QTest::addColumn<QByteArrayList>("leftBehind"); // those of them the new file does not carry
    QTest::addColumn<QString>("reason");           // empty: all is kept; else the save fails and says why
    QTest::newRow("an access list that lets nobody read, and a note") << QStringList{"user:nobody:r"} << QStringList() << false << QByteArrayList() << QByteArrayList() << QString();
    QTest::newRow("an access list whose mask is narrower than an entry") << QStringList{"user:nobody:rw", "mask::r"} << QStringList() << false << QByteArrayList() << QByteArrayList() << QString();
    QTest::newRow("a folder's default the old file does not have") << QStringList() << QStringList{"user:nobody:rwx"} << false << QByteArrayList() << QByteArrayList() << QString();
    QTest::newRow("a capability the process may not give") << QStringList() << QStringList() << true << QByteArrayList() << QByteArrayList() << QStringLiteral("Die Zugriffsrechte oder Attribute der Datei (security.capability) ließen sich nicht auf die neue Fassung übertragen; die Datei bleibt daher unverändert.");
    // /etc/xattr.conf would have user.Beagle.* stay behind and security.* go along.
    QTest::newRow("a security label stays behind, trusted and user attributes go along") << QStringList{"user:nobody:r"} << QStringList() << false << QByteArrayList{"security.kovasim", "trusted.kovasim", "user.Beagle.index"} << QByteArrayList{"security.kovasim"} << QString();
    // clang-format on
}

// Who else may read the file and what else it carries go into the new file with it, as its owner and
// mode do; where that cannot be done, the save fails and the old file stays.
void TestIniFile::editCarriesAccessListAndAttributes()
{
#ifndef Q_OS_LINUX
    QSKIP("needs POSIX access lists and extended attributes");
#else
    QFETCH(QStringList, fileAcl);
    QFETCH(QStringList, folderDefault);
    QFETCH(bool, capability);
    QFETCH(QByteArrayList, attributes);
    QFETCH(QByteArrayList, leftBehind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QByteArray encoded = QFile::encodeName(path);
    QVERIFY(putFile(path, editedFile));
    QVERIFY(setMode(path, 0640));
    if (::setxattr(encoded.constData(), "user.notiz", "Handy", 5, 0) != 0)
        QSKIP("this file system keeps no user attributes");
    for (const QString& entry : fileAcl)
        QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {"-m", entry, path}), 0);
    for (const QString& entry : folderDefault)
        QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {"-d", "-m", entry, dir.path()}), 0);
    if (capability && ::setxattr(encoded.constData(), "security.capability", fileCapability.constData(),
                                 size_t(fileCapability.size()), 0) != 0)
        QSKIP("only root may give a file capabilities");
    for (const QByteArray& name : attributes) {
        if (::setxattr(encoded.constData(), name.constData(), "Wert", 4, 0) != 0)
            QSKIP(qPrintable(QStringLiteral("%1 cannot be set here: %2")
                                 .arg(QString::fromLatin1(name), qt_error_string(errno))));
    }
    struct stat before = {};
    QCOMPARE(::stat(encoded.constData(), &before), 0);
    const QMap<QByteArray, QByteArray> attributesBefore = attributesOf(path);

    QString failure;
    {
        const WithoutCapability limited(CAP_SETFCAP);
        QVERIFY(!capability || limited.lowered());
        failure = editFailure(path, addNumber2);
    }
    QCOMPARE(failure,
             reason.isEmpty()
                 ? QString()
                 : QStringLiteral("Unable to write to %1\n%2").arg(QDir::toNativeSeparators(path), reason));
    struct stat after = {};
    QCOMPARE(::stat(encoded.constData(), &after), 0);
    QCOMPARE(uint(after.st_mode & 07777), uint(before.st_mode & 07777));
    // A file left as it was keeps every attribute it had, a new one all but those left behind.
    QMap<QByteArray, QByteArray> expected = attributesBefore;
    for (const QByteArray& name : leftBehind) {
        if (reason.isEmpty())
            expected.remove(name);
    }
    QCOMPARE(attributesOf(path), expected);
    QCOMPARE(fileContent(path), reason.isEmpty() ? addNumber2(editedFile) : editedFile);
    QCOMPARE(after.st_ino == before.st_ino, !reason.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Options.ini")});
#endif
}

void TestIniFile::leftoverTemporariesAreRemoved_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("removed");
    QTest::newRow("the save's temporary") << QStringLiteral("Options.ini.kovasim-save-FLXlVi") << false << true;
    QTest::newRow("another one, with digits") << QStringLiteral("Options.ini.kovasim-save-gU9XL0") << false << true;
    QTest::newRow("a name of the old pattern") << QStringLiteral("Options.ini.FLXlVi") << false << false;
    QTest::newRow("a word in lower case") << QStringLiteral("Options.ini.backup") << false << false;
    QTest::newRow("a word the user chose") << QStringLiteral("Options.ini.MyCopy") << false << false;
    QTest::newRow("shorter") << QStringLiteral("Options.ini.kovasim-save-FLXlV") << false << false;
    QTest::newRow("longer") << QStringLiteral("Options.ini.kovasim-save-FLXlViX") << false << false;
    QTest::newRow("another character") << QStringLiteral("Options.ini.kovasim-save-FLX-Vi") << false << false;
    QTest::newRow("another file's") << QStringLiteral("Other.ini.kovasim-save-FLXlVi") << false << false;
    QTest::newRow("a directory of that name") << QStringLiteral("Options.ini.kovasim-save-FLXlVi") << true << false;
    // clang-format on
}

// A program killed between writing its temporary file and the rename leaves it behind; the next save
// removes it, and nothing else.
void TestIniFile::leftoverTemporariesAreRemoved()
{
    QFETCH(QString, name);
    QFETCH(bool, directory);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    const QString leftover = dir.filePath(name);
    QVERIFY(putFile(path, editedFile));
    QVERIFY(directory ? QDir().mkdir(leftover) : putFile(leftover, editedFile));
    QCOMPARE(IniFile(path).edit(addNumber2).outcome, Outcome::Done);
    QCOMPARE(QFileInfo::exists(leftover), !removed);
    QCOMPARE(fileContent(path), addNumber2(editedFile));
}

// Reading it as empty and writing that back would leave nothing but the new value.
void TestIniFile::fileThatCannotBeReadIsNotReplaced()
{
#ifndef Q_OS_UNIX
    QSKIP("needs POSIX permissions, users and limits");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Options.ini"));
    QVERIFY(putFile(path, editedFile));
    QVERIFY(setMode(path, 0222) && setMode(dir.path(), 0777));

    const int result = asUnprivilegedUser([&] {
        const bool readsAsMissing = IniFile(path).load().isEmpty();
        return readsAsMissing ? refusedWrite(path) : 2;
    });
    QVERIFY(setMode(dir.path(), 0700));
    QCOMPARE(result, 0);
    QCOMPARE(fileContent(path), editedFile);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Options.ini")});
#endif
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
