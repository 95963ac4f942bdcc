// Help and version of both programs as a terminal asks for them: real processes with no display at all,
// so that a program which still made its window (or its QApplication) first would abort here.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int waitBoundMs = 20000;

struct Run
{
    int status = -1;
    QString out;
    QByteArray err;
};

} // namespace

class TestProgramHelp : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void unwrittenAnswerIsNoSuccess_data();
    void unwrittenAnswerIsNoSuccess();
    void productProgramsReadNoTestHook_data();
    void productProgramsReadNoTestHook();
    void windowWithoutDisplaySaysSo();

private:
    Run run(const QString& program, const QStringList& arguments, const QString& outputFile = QString());

    std::unique_ptr<QTemporaryDir> m_dir;
};

// Portable copies in a folder of their own, and a home of their own, so that anything they write shows.
void TestProgramHelp::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("home")));
    QVERIFY(QFile::copy(QStringLiteral(KOVASIM_SMS_PATH), m_dir->filePath(QStringLiteral("kovasim-sms"))));
    QVERIFY(QFile::copy(QStringLiteral(KOVASIM_SEND_PATH), m_dir->filePath(QStringLiteral("kovasim-send"))));
}

Run TestProgramHelp::run(const QString& program, const QStringList& arguments, const QString& outputFile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(m_dir->filePath(program), arguments);
    Run result;
    if (!process.waitForFinished(waitBoundMs)) {
        process.kill();
        process.waitForFinished(waitBoundMs);
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = process.readAllStandardError();
    return result;
}

void TestProgramHelp::answersWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // The first line printed, and a later line it must hold (none: the first line is all).
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("alsoLine");

    const QString windowVersion = QStringLiteral("kovasim-sms %1").arg(QStringLiteral(KOVASIM_VERSION));
    const QString windowUsage = QStringLiteral("Aufruf: kovasim-sms [-h | --help | -V | --version]");
    // The help names the settings file this very copy uses: beside it, since its folder can be written.
    const QString optionsHere = QStringLiteral("  <folder>/Options.ini");
    QTest::newRow("window --help") << "kovasim-sms" << QStringList{"--help"} << windowUsage << optionsHere;
    QTest::newRow("window -h") << "kovasim-sms" << QStringList{"-h"} << windowUsage << optionsHere;
    QTest::newRow("window --version")
        << "kovasim-sms" << QStringList{"--version"} << windowVersion << QString();
    QTest::newRow("window -V") << "kovasim-sms" << QStringList{"-V"} << windowVersion << QString();
    QTest::newRow("window, after Qt's own options")
        << "kovasim-sms" << QStringList{"-platform", "xcb", "--version"} << windowVersion << QString();
    QTest::newRow("command line --help")
        << "kovasim-send" << QStringList{"--help"} << "Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]"
        << "Optionen:";
    // Linux's own words: cron, a shell; the Windows program's help speaks of Windows (windows-exe.sh).
    QTest::newRow("command line --help, cron")
        << "kovasim-send" << QStringList{"--help"} << "Aufruf: kovasim-send [Optionen] [--] NUMMER [TEXT …]"
        << "  Eine Zeile der crontab (crontab -e), jeden Tag um 7 Uhr (in einer Zeile):";
    QTest::newRow("command line --version")
        << "kovasim-send" << QStringList{"--version"}
        << QStringLiteral("kovasim-send %1").arg(KOVASIM_VERSION) << QString();
}

void TestProgramHelp::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    QFETCH(QString, alsoLine);

    const Run result = run(program, arguments);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.status, 0);
    QVERIFY(result.out.endsWith(QLatin1Char('\n')));
    const QStringList lines = result.out.chopped(1).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), firstLine);
    if (alsoLine.isEmpty())
        QCOMPARE(lines.size(), 1);
    else
        QVERIFY2(lines.contains(QString(alsoLine).replace(QStringLiteral("<folder>"), m_dir->path())),
                 qPrintable(result.out));
    // An answer is all: no settings file, lock or configuration folder is made on the way.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"home", "kovasim-send", "kovasim-sms"}));
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("home")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestProgramHelp::unwrittenAnswerIsNoSuccess_data()
{
    // clang-format off
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");
    const QString window = QStringLiteral("kovasim-sms: Die Ausgabe konnte nicht geschrieben werden.\n");
    const QString command = QStringLiteral("Die Ausgabe konnte nicht geschrieben werden.\n");
    QTest::newRow("window --help") << "kovasim-sms" << QStringList{"--help"} << 1 << window;
    QTest::newRow("window --version") << "kovasim-sms" << QStringList{"--version"} << 1 << window;
    QTest::newRow("command line --help") << "kovasim-send" << QStringList{"--help"} << 2 << command;
    QTest::newRow("command line -V") << "kovasim-send" << QStringList{"-V"} << 2 << command;
    QTest::newRow("command line --dry-run") << "kovasim-send" << QStringList{"--login", "0650123", "--dry-run", "--prefix", "0650", "7654321", "Hi"} << 2 << command;
    // clang-format on
}

// A full disk refuses every write, root's too: a script that saves the answer must learn that it is not
// there.
void TestProgramHelp::unwrittenAnswerIsNoSuccess()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const Run result = run(program, arguments, QStringLiteral("/dev/full"));
    QTEST(result.status, "status");
    QTEST(QString::fromUtf8(result.err), "err");
}

void TestProgramHelp::productProgramsReadNoTestHook_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("kovasim-sms") << QStringLiteral("kovasim-sms");
    QTest::newRow("kovasim-send") << QStringLiteral("kovasim-send");
}

// The programs as installed read no environment variable of the tests': the seams for the simulator, the
// place of Options.ini and the sign that the window is ready live in the test programs alone. A name that
// a program never holds it cannot read.
void TestProgramHelp::productProgramsReadNoTestHook()
{
    QFETCH(QString, program);
    QFile file(m_dir->filePath(program));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray binary = file.readAll();
    QVERIFY2(!binary.contains("KOVASIM_"),
             qPrintable(QString::fromLatin1(binary.mid(binary.indexOf("KOVASIM_"), 40))));
}

QTEST_GUILESS_MAIN(TestProgramHelp)
// Started where no display can be reached (a service, ssh without X): one German line and status 1, where
// Qt alone would abort with English lines and a core file.
void TestProgramHelp::windowWithoutDisplaySaysSo()
{
    const Run result = run(QStringLiteral("kovasim-sms"), {});
    QCOMPARE(result.status, 1);
    QCOMPARE(
        QString::fromUtf8(result.err),
        QStringLiteral("kovasim-sms: Das Fenster lässt sich nicht öffnen: Kein Bildschirm ist erreichbar "
                       "(DISPLAY und WAYLAND_DISPLAY fehlen oder führen nirgendwohin).\n"));
    QCOMPARE(result.out, QString());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"home", "kovasim-send", "kovasim-sms"}));
}

#include "tst_program_help.moc"
