#include "core/Failure.h"
#include "settings/Options.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kovasim;

namespace {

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

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void noFileGivesEmptyOptions();
    void load_data();
    void load();
    void firstSave_data();
    void firstSave();
    void saveRemovesKeysPastTheList_data();
    void saveRemovesKeysPastTheList();
    void gapDoesNotComeBackAsDuplicate();
    void longValueSavedWholeAndLoadedCut();
    void removeClearTextPassword();
    void saveFailureNamesTheFile();
    void pathIgnoresWorkingDirectory();

private:
    QString iniPath() const { return m_dir->filePath(QStringLiteral("Options.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestOptions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOptions::noFileGivesEmptyOptions()
{
    const StoredOptions options = loadOptions(iniPath());
    QVERIFY(options.username.isEmpty());
    QVERIFY(options.passwordKey.isEmpty());
    QVERIFY(options.recipients.isEmpty());
    QVERIFY(!QFile::exists(iniPath()));
}

void TestOptions::load_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("passwordKey");
    QTest::addColumn<QStringList>("recipients");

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
    QVERIFY(putFile(iniPath(), text));
    const StoredOptions options = loadOptions(iniPath());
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
    // clang-format on
}

void TestOptions::firstSave()
{
    QFETCH(QString, username);
    QFETCH(QStringList, recipients);
    saveOptions(iniPath(), username, recipients);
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
    saveOptions(iniPath(), QStringLiteral("0650999"), recipients);
    QTEST(fileContent(iniPath()), "expected");
}

void TestOptions::gapDoesNotComeBackAsDuplicate()
{
    QVERIFY(putFile(iniPath(), QByteArrayLiteral("[To]\nNumber1=a\nNumber2=b\nNumber4=d\nNumber5=e\n")));
    saveOptions(iniPath(), {}, loadOptions(iniPath()).recipients);
    QCOMPARE(loadOptions(iniPath()).recipients, (QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                                             QStringLiteral("d"), QStringLiteral("e")}));
}

void TestOptions::longValueSavedWholeAndLoadedCut()
{
    const QString longEntry = QStringLiteral("0043650 ") + QString(2040, QLatin1Char('9'));
    QCOMPARE(longEntry.size(), 2048);
    saveOptions(iniPath(), QStringLiteral("0650123"), {longEntry});
    QVERIFY(fileContent(iniPath()).contains(QByteArray("Number1=" + longEntry.toLatin1() + "\r\n")));
    QCOMPARE(loadOptions(iniPath()).recipients, QStringList{longEntry.left(2047)});
}

void TestOptions::removeClearTextPassword()
{
    kovasim::removeClearTextPassword(iniPath());
    QVERIFY(!QFile::exists(iniPath()));

    QVERIFY(putFile(iniPath(), fullFile));
    kovasim::removeClearTextPassword(iniPath());
    QCOMPARE(fileContent(iniPath()), QByteArray(fullFile).replace("Password=geheim\r\n", ""));
    QVERIFY(loadOptions(iniPath()).passwordKey.isEmpty());
    kovasim::removeClearTextPassword(iniPath());
    QCOMPARE(fileContent(iniPath()), QByteArray(fullFile).replace("Password=geheim\r\n", ""));
}

// A save that cannot write stops at that write; the message names the file.
void TestOptions::saveFailureNamesTheFile()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Options.ini")));
    QString message;
    try {
        saveOptions(iniPath(), QStringLiteral("0650123"), {QStringLiteral("0043650 1")});
    } catch (const Failure& failure) {
        message = failure.message();
    }
    QCOMPARE(message, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(iniPath()));
}

void TestOptions::pathIgnoresWorkingDirectory()
{
    const QString expected =
        QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QStringLiteral("/Options.ini");
    const QString savedWorkingDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const QString path = optionsFilePath();
    QVERIFY(QDir::setCurrent(savedWorkingDirectory));
    QCOMPARE(path, expected);
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
