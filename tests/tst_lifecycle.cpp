#include "app/Application.h"
// The options load at start and the options save at close, through the real window and the real
// credential store. Runs twice: inside a private D-Bus session with an unlocked keyring, and with no
// Secret Service at all (KOVASIM_TEST_KEYRING unset).

#include "BusRelay.h"
#include "core/Barrier.h"
#include "TestFiles.h"
#include "TestPasswords.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kovasim;
using Result = PasswordJob::Result;

namespace {
constexpr int waitBoundMs = 15000;
const QString secret = QStringLiteral("Geh eim&42ü");
const QString typedSecret = QStringLiteral("Geh eim&42"); // what keyClicks can type
// Asked after the box that tells why the save failed; "Nein", the default, keeps the window.
const QString closeUnsavedQuestion = QStringLiteral(
    "Die Einstellungen konnten nicht gespeichert werden. Ohne Speichern schließen?\nDer Login und die "
    "Empfänger, an die Sie seit dem Start gesendet haben, werden dann nicht gespeichert.");
const QString noStoreText = QStringLiteral("Kein Passwortspeicher erreichbar: Das Passwort wurde nicht "
                                           "gespeichert.\nGeben Sie es beim nächsten Start "
                                           "wieder ein.");
const QString notTakenText =
    QStringLiteral("Der Passwortspeicher hat das Passwort nicht angenommen: Es wurde "
                   "nicht gespeichert.\nGeben Sie es beim nächsten Start wieder ein.");

bool withStore()
{
    return qEnvironmentVariableIsSet("KOVASIM_TEST_KEYRING");
}

// What the credential store holds for a login, asked the way the program asks.
StoreAnswer storedPassword(const QString& login)
{
    return readPassword(login);
}

void storePassword(const QString& login, const QString& password)
{
    QCOMPARE(writePassword(login, password), Result::Stored);
}
} // namespace

class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStartAndFirstClose();
    void loadFillsTheFieldsAndTheList();
    void clearTextPasswordMovesIntoTheStore();
    void storedPasswordWinsOverTheClearTextKey();
    void saveMirrorsTheListAndKeepsForeignLines();
    void closeThatCannotWriteKeepsTheWindowOpen_data();
    void closeThatCannotWriteKeepsTheWindowOpen();
    void closeWithoutSavingAfterTheQuestion();
    void endOfTheSessionSkipsTheSave();
    void cancelledLogOffSavesAgain();
    void unansweredStoreKeepsItsPassword_data();
    void unansweredStoreKeepsItsPassword();
    void untouchedFieldKeepsTheStoredPassword_data();
    void untouchedFieldKeepsTheStoredPassword();
    void passwordFollowsTheLoginAsItIsReadBack_data();
    void passwordFollowsTheLoginAsItIsReadBack();
    void noPasswordFileAnywhere();
    void oddSettingsFileNeverStopsTheStart_data();
    void oddSettingsFileNeverStopsTheStart();
    void passwordTheStoreDidNotTakeIsToldAtClose();
    void storeThatAnswersLateIsWaitedFor();
    void storeThatNeverAnswersStillLetsTheWindowClose();

private:
    // A window whose settings file lives in a fresh directory; the options load has run.
    struct Fixture
    {
        explicit Fixture(const QString& path, StoreTimeLimits storeLimits = {})
            : form(OptionsLocation{path, false}, storeLimits), controls(form)
        {
            QSignalSpy loaded(&form, &TMainForm::passwordLoaded);
            form.loadOptions();
            form.show();
            QVERIFY(loaded.wait(waitBoundMs));
        }
        // A close request; true when the window went away.
        bool closeWindow()
        {
            QSignalSpy finished(&form, &TMainForm::saveFinished);
            form.close();
            if (finished.isEmpty() && !finished.wait(waitBoundMs))
                qWarning("the save did not finish");
            return !form.isVisible();
        }
        TMainForm form;
        FormControls controls;
    };

    QString iniPath() const { return m_dir->filePath(QStringLiteral("Options.ini")); }
    QString uniqueLogin(const char* tag) const
    {
        return QStringLiteral("0650%1-%2").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_home;
    std::unique_ptr<BusRelay> m_relay; // between the program and the private Secret Service
};

void TestLifecycle::initTestCase()
{
    installQtTexts();
    setProgramTitle(QStringLiteral("kovasim-sms"));
    setFailureReporter(&showDefaultError);
    // Whatever the store does, it must not put the password under the user's home.
    if (!withStore())
        qputenv("HOME", QFile::encodeName(m_home.path()));
    // Set before the first question to the store: the program keeps its bus connection for good.
    if (withStore()) {
        m_relay = std::make_unique<BusRelay>(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(m_relay->isListening());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_relay->address().toLocal8Bit());
    }
    qInfo("credential store: %s", withStore() ? "private Secret Service" : "none");
}

void TestLifecycle::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestLifecycle::firstStartAndFirstClose()
{
    Fixture f(iniPath());
    QVERIFY(f.controls.UN->text().isEmpty());
    QVERIFY(f.controls.PW->text().isEmpty());
    QCOMPARE(f.controls.NrBox->count(), 0);
    QVERIFY(!QFile::exists(iniPath()));

    QVERIFY(f.closeWindow());
    QCOMPARE(fileContent(iniPath()), QByteArray("[Userdata]\r\nUsername=\r\n"));
}

void TestLifecycle::loadFillsTheFieldsAndTheList()
{
    QVERIFY(putFile(iniPath(),
                    "[Userdata]\r\nUsername=0650777\r\n[To]\r\nNumber1=0043650 1\r\nNumber2=0043650 2\r\n"
                    "Number3=\r\nNumber4=0043650 2\r\nNumber5=06991\r\n"));
    Fixture f(iniPath());
    QCOMPARE(f.controls.UN->text(), QStringLiteral("0650777"));
    QCOMPARE(f.controls.recipients(), (QStringList{"0043650 1", "0043650 2", "0043650 2", "06991"}));
    QCOMPARE(f.controls.NrBox->currentIndex(), -1);
}

void TestLifecycle::clearTextPasswordMovesIntoTheStore()
{
    const QString login = uniqueLogin("migrate");
    QVERIFY(putFile(iniPath(), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\nPassword=altes\r\n"));
    Fixture f(iniPath());
    QCOMPARE(f.controls.PW->text(), QStringLiteral("altes"));

    f.controls.PW->setText(secret);
    QVERIFY(f.closeWindow());

    if (withStore()) {
        QCOMPARE(fileContent(iniPath()), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\n");
        QCOMPARE(storedPassword(login), (StoreAnswer{Result::Found, secret}));
    } else {
        // No store took the password: the old key stays as it was, and nothing new is written anywhere.
        QCOMPARE(fileContent(iniPath()),
                 "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\nPassword=altes\r\n");
    }
}

void TestLifecycle::storedPasswordWinsOverTheClearTextKey()
{
    if (!withStore())
        QSKIP("needs a credential store");
    const QString login = uniqueLogin("stored");
    storePassword(login, secret);
    QVERIFY(putFile(iniPath(), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\nPassword=altes\r\n"));
    Fixture f(iniPath());
    QCOMPARE(f.controls.PW->text(), secret);
}

void TestLifecycle::saveMirrorsTheListAndKeepsForeignLines()
{
    QVERIFY(
        putFile(iniPath(),
                "; mine\r\n[Userdata]\r\nUsername=0650\r\n[To]\r\nNumber1=0043650 1\r\nNumber2=0043650 2\r\n"
                "Number4=0043650 4\r\nNumber5=0043650 5\r\nNumber6=0043699 6\r\n[Extra]\r\nKey=Value\r\n"));
    Fixture f(iniPath());
    QCOMPARE(f.controls.recipients().size(), 4);
    QVERIFY(f.closeWindow());
    QCOMPARE(fileContent(iniPath()),
             QByteArray(
                 "; mine\r\n[Userdata]\r\nUsername=0650\r\n[To]\r\nNumber1=0043650 1\r\nNumber2=0043650 2\r\n"
                 "Number4=0043650 5\r\nNumber6=0043699 6\r\nNumber3=0043650 4\r\n[Extra]\r\nKey=Value\r\n"));
}

void TestLifecycle::closeThatCannotWriteKeepsTheWindowOpen_data()
{
    // clang-format off
    QTest::addColumn<bool>("fileIsDirectory");
    QTest::newRow("a directory where the file goes") << true;
    QTest::newRow("the directory is missing") << false;
    // clang-format on
}

void TestLifecycle::closeThatCannotWriteKeepsTheWindowOpen()
{
    QFETCH(bool, fileIsDirectory);
    const QString path = fileIsDirectory ? iniPath() : m_dir->filePath(QStringLiteral("gone/Options.ini"));
    if (fileIsDirectory)
        QVERIFY(QDir().mkpath(path));
    BoxWatcher boxes;
    Fixture f(path);

    QVERIFY(!f.closeWindow());
    QTRY_COMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes.first().text,
             QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(path)));
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes.at(1).text, closeUnsavedQuestion);
    QCOMPARE(boxes.boxes.at(1).buttons, (QStringList{"&Ja", "&Nein"}));
    QVERIFY(f.form.isVisible());

    // Once the file can be written, the next close runs the whole save and ends.
    if (fileIsDirectory)
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    f.controls.UN->setText(QStringLiteral("0650"));
    QVERIFY(f.closeWindow());
    QCOMPARE(fileContent(path), QByteArray("[Userdata]\r\nUsername=0650\r\n"));
    QCOMPARE(boxes.boxes.size(), 2);
}

// A save that cannot be made never holds the window for good: after the question, Ja closes it, and
// nothing is written.
void TestLifecycle::closeWithoutSavingAfterTheQuestion()
{
    QVERIFY(QDir().mkpath(iniPath())); // where the file would go, a folder: the save fails at once
    BoxWatcher boxes;
    boxes.answer = QStringLiteral("Ja");
    Fixture f(iniPath());
    f.controls.UN->setText(QStringLiteral("0650999"));

    QVERIFY(f.closeWindow());
    QCOMPARE(boxes.texts().size(), 2);
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes.at(1).text, closeUnsavedQuestion);
    QVERIFY(QFileInfo(iniPath()).isDir());
}

void TestLifecycle::endOfTheSessionSkipsTheSave()
{
    Fixture f(iniPath());
    f.controls.UN->setText(QStringLiteral("0650"));
    f.form.endWithoutSave();
    f.form.close();
    QVERIFY(!f.form.isVisible());
    QVERIFY(!QFile::exists(iniPath()));
}

void TestLifecycle::cancelledLogOffSavesAgain()
{
    Fixture f(iniPath());
    f.form.endWithoutSave();
    // The user works on in the window: the log-off did not happen.
    QTest::keyClicks(f.controls.UN, QStringLiteral("0650"));
    QVERIFY(f.closeWindow());
    QCOMPARE(fileContent(iniPath()), QByteArray("[Userdata]\r\nUsername=0650\r\n"));
}

void TestLifecycle::unansweredStoreKeepsItsPassword_data()
{
    // clang-format off
    QTest::addColumn<bool>("typed");
    QTest::newRow("password not touched") << false;
    QTest::newRow("password typed anew") << true;
    // clang-format on
}

void TestLifecycle::unansweredStoreKeepsItsPassword()
{
    QFETCH(bool, typed);
    if (!withStore())
        QSKIP("needs a credential store that answers late");
    const QString login = uniqueLogin(typed ? "late-typed" : "late");
    storePassword(login, secret);
    QVERIFY(putFile(iniPath(), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\n"));
    // A store that takes longer than the limit counts as unavailable: the field stays empty.
    Fixture f(iniPath(), StoreTimeLimits{0});
    QVERIFY(f.controls.PW->text().isEmpty());
    if (typed)
        QTest::keyClicks(f.controls.PW, QStringLiteral("neu"));

    QVERIFY(f.closeWindow());
    QCOMPARE(storedPassword(login), (StoreAnswer{Result::Found, typed ? QStringLiteral("neu") : secret}));
}

void TestLifecycle::untouchedFieldKeepsTheStoredPassword_data()
{
    // clang-format off
    QTest::addColumn<bool>("withFile");  // the settings file names the login
    QTest::addColumn<bool>("typeLogin"); // the user types the login at this start
    QTest::addColumn<QString>("shown");  // what PW shows after the load
    // The store answers "none" here, as it does when it is locked: the empty field must not replace it.
    QTest::newRow("start without the settings file, login typed") << false << true << QString();
    QTest::newRow("password shown from the store, clear-text key beside it") << true << false << secret;
    // clang-format on
}

void TestLifecycle::untouchedFieldKeepsTheStoredPassword()
{
    QFETCH(bool, withFile);
    QFETCH(bool, typeLogin);
    QFETCH(QString, shown);
    if (!withStore())
        QSKIP("needs a credential store");
    const QString login = uniqueLogin(withFile ? "kept-file" : "kept-typed");
    storePassword(login, secret);
    if (withFile)
        QVERIFY(putFile(iniPath(), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\nPassword=altes\r\n"));
    Fixture f(iniPath());
    QCOMPARE(f.controls.PW->text(), shown);
    if (typeLogin)
        QTest::keyClicks(f.controls.UN, login);

    QVERIFY(f.closeWindow());
    QCOMPARE(storedPassword(login), (StoreAnswer{Result::Found, secret}));
    QCOMPARE(fileContent(iniPath()), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\n");
}

void TestLifecycle::passwordFollowsTheLoginAsItIsReadBack_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::newRow("blank before") << QStringLiteral(" %1");
    QTest::newRow("blank after") << QStringLiteral("%1\t ");
    QTest::newRow("outside Windows-1252") << QStringLiteral("\u0141%1");
    // clang-format on
}

// The file gives the login back other than it was typed; the next start must still find its password.
void TestLifecycle::passwordFollowsTheLoginAsItIsReadBack()
{
    QFETCH(QString, typed);
    if (!withStore())
        QSKIP("needs a credential store");
    const QString login = typed.arg(uniqueLogin(QTest::currentDataTag()));
    {
        Fixture f(iniPath());
        f.controls.UN->setText(login);
        f.controls.PW->setText(secret);
        QVERIFY(f.closeWindow());
    }
    Fixture again(iniPath());
    QVERIFY(again.controls.UN->text() != login);
    QCOMPARE(again.controls.PW->text(), secret);
}

void TestLifecycle::noPasswordFileAnywhere()
{
    if (withStore())
        QSKIP("the keyring keeps its own encrypted files");
    Fixture f(iniPath());
    f.controls.UN->setText(QStringLiteral("0650"));
    f.controls.PW->setText(secret);
    QVERIFY(f.closeWindow());
    for (const QString& root : {m_home.path(), m_dir->path()}) {
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!fileContent(file).contains(secret.toUtf8()), qPrintable(file));
            QVERIFY2(!fileContent(file).contains("Geh eim"), qPrintable(file));
        }
    }
}

namespace {
enum class OddFile { Fifo, LinkToDevice, Directory, DanglingLink, ReadOnly };
} // namespace
Q_DECLARE_METATYPE(OddFile)

void TestLifecycle::oddSettingsFileNeverStopsTheStart_data()
{
    // clang-format off
    QTest::addColumn<OddFile>("kind");
    QTest::newRow("a FIFO") << OddFile::Fifo;
    QTest::newRow("a link to /dev/zero") << OddFile::LinkToDevice;
    QTest::newRow("a directory") << OddFile::Directory;
    QTest::newRow("a link to nothing") << OddFile::DanglingLink;
    QTest::newRow("a read-only file") << OddFile::ReadOnly;
    // clang-format on
}

// The window comes up at once with empty fields; a file it could not read is never replaced at close,
// and a read-only one that root may write keeps its permissions.
void TestLifecycle::oddSettingsFileNeverStopsTheStart()
{
    QFETCH(OddFile, kind);
    const QByteArray encoded = QFile::encodeName(iniPath());
    switch (kind) {
    case OddFile::Fifo:
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        break;
    case OddFile::LinkToDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), iniPath()));
        break;
    case OddFile::Directory:
        QVERIFY(QDir().mkdir(iniPath()));
        break;
    case OddFile::DanglingLink:
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone/Options.ini")), iniPath()));
        break;
    case OddFile::ReadOnly:
        QVERIFY(putFile(iniPath(), "[Userdata]\r\nUsername=0650123\r\n"));
        QVERIFY(setMode(iniPath(), 0444));
        break;
    }
    BoxWatcher boxes;
    QElapsedTimer clock;
    clock.start();
    Fixture f(iniPath());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f.controls.UN->text(), kind == OddFile::ReadOnly ? QStringLiteral("0650123") : QString());

    f.controls.UN->setText(QStringLiteral("0650999"));
    const bool written = kind == OddFile::ReadOnly && ::geteuid() == 0;
    QCOMPARE(f.closeWindow(), written);
    if (written) {
        QCOMPARE(fileContent(iniPath()), QByteArray("[Userdata]\r\nUsername=0650999\r\n"));
        struct stat status = {};
        QCOMPARE(::stat(encoded.constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0444));
        return;
    }
    QTRY_COMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes.first().text,
             QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(iniPath())));
    QCOMPARE(boxes.boxes.at(1).text, closeUnsavedQuestion);
    QVERIFY(f.form.isVisible());
    struct stat status = {};
    QCOMPARE(::lstat(encoded.constData(), &status), 0);
    QCOMPARE(S_ISLNK(status.st_mode), kind == OddFile::LinkToDevice || kind == OddFile::DanglingLink);
}

// The login and the list are saved as usual; the user learns that the password is not among them.
void TestLifecycle::passwordTheStoreDidNotTakeIsToldAtClose()
{
    if (withStore())
        QSKIP("needs a missing credential store");
    BoxWatcher boxes;
    QVERIFY(putFile(iniPath(), "[Userdata]\r\nUsername=\r\n[To]\r\nNumber1=0043650 1\r\n"));
    Fixture f(iniPath());
    QTest::keyClicks(f.controls.UN, QStringLiteral("0650"));
    QTest::keyClicks(f.controls.PW, typedSecret);

    QVERIFY(f.closeWindow());
    QCOMPARE(boxes.texts(), QStringList{noStoreText});
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::NoIcon);
    QCOMPARE(fileContent(iniPath()),
             QByteArray("[Userdata]\r\nUsername=0650\r\n[To]\r\nNumber1=0043650 1\r\n"));
    // Why, in German, and the store's own words, as the store gives them to anyone who asks, open under
    // the box.
    const QString details = writePasswordAnswer(QStringLiteral("0650"), typedSecret).details;
    QVERIFY(details.contains(QStringLiteral("\nDer Passwortspeicher meldet: ")));
    QCOMPARE(boxes.boxes.first().details, details);
    QCOMPARE(boxes.boxes.first().buttons,
             (QStringList{QStringLiteral("OK"), QStringLiteral("Details einblenden...")}));
}

// A store that asks the user first (a new keyring wants a password) takes as long as the user does; the
// window waits for it, repaints meanwhile and closes once the password is in.
void TestLifecycle::storeThatAnswersLateIsWaitedFor()
{
    if (!withStore())
        QSKIP("needs a credential store");
    constexpr int answerAfterMs = 8000;
    BoxWatcher boxes;
    const QString login = uniqueLogin("late-answer");
    Fixture f(iniPath());
    QTest::keyClicks(f.controls.UN, login);
    QTest::keyClicks(f.controls.PW, typedSecret);

    m_relay->hold();
    QElapsedTimer clock;
    clock.start();
    QSignalSpy finished(&f.form, &TMainForm::saveFinished);
    f.form.close();
    QVERIFY(f.form.isVisible());
    bool visibleBeforeTheAnswer = false;
    bool eventLoopRan = false;
    QTimer::singleShot(answerAfterMs, Qt::PreciseTimer, &f.form, [&] {
        visibleBeforeTheAnswer = f.form.isVisible();
        m_relay->release();
    });
    QTimer::singleShot(answerAfterMs / 2, &f.form, [&] {
        f.form.repaint();
        eventLoopRan = f.form.isVisible();
    });
    QVERIFY(finished.wait(answerAfterMs + waitBoundMs));
    QVERIFY2(clock.elapsed() >= answerAfterMs,
             qPrintable(QString::number(clock.elapsed()) + boxes.texts().join(QLatin1Char('|'))));
    QVERIFY(visibleBeforeTheAnswer);
    QVERIFY(eventLoopRan);
    QVERIFY(!f.form.isVisible());
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(storedPassword(login), (StoreAnswer{Result::Found, typedSecret}));
}

// The bound of the wait is what lets the window go: the user is told, the rest is saved.
void TestLifecycle::storeThatNeverAnswersStillLetsTheWindowClose()
{
    if (!withStore())
        QSKIP("needs a credential store");
    BoxWatcher boxes;
    const QString login = uniqueLogin("never");
    Fixture f(iniPath(), StoreTimeLimits{PasswordJob::defaultReadTimeLimitMs, 1000});
    QTest::keyClicks(f.controls.UN, login);
    QTest::keyClicks(f.controls.PW, typedSecret);

    m_relay->hold();
    QVERIFY(f.closeWindow());
    QCOMPARE(boxes.texts(), QStringList{notTakenText});
    QCOMPARE(boxes.boxes.first().details,
             QStringLiteral("Der Passwortspeicher hat nicht innerhalb von 1 Sekunde geantwortet."));
    QCOMPARE(fileContent(iniPath()), "[Userdata]\r\nUsername=" + login.toLatin1() + "\r\n");
    m_relay->release();
}

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
