// The credential store against a real Secret Service (the private keyring of with-keyring.sh), and, in
// child processes of this program, against no Secret Service at all and against one that never answers.
#include "settings/PasswordStore.h"
#include "settings/PasswordStoreTesting.h"
#include "TestPasswords.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using kovasim::PasswordStore;
using kovasim::testing::passwordJobsInFlight;
using Result = kovasim::PasswordStore::Result;

namespace {

const QString testService = QStringLiteral("Kovasim SMS test");
const QString childCaseVariable = QStringLiteral("KOVASIM_PASSWORD_STORE_CHILD");
const QString secretPassword = QStringLiteral("geheim-Pa\u00DFwort-4711");

} // namespace

// Runs against the Secret Service of with-keyring.sh, or Windows Credential Manager.
class TestPasswordStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void storesOverwritesAndReadsBack();
    void unknownLoginIsNotFound();
    void childCase_data();
    void childCase();

private:
    PasswordStore m_store{testService};
};

void TestPasswordStore::initTestCase()
{
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("KOVASIM_TEST_KEYRING"))
        QSKIP("needs the private Secret Service of tests/with-keyring.sh");
#endif
}

void TestPasswordStore::storesOverwritesAndReadsBack()
{
    const QString login = QStringLiteral("0650 J\u00FCrgen \u20AC\u00DF");
    QCOMPARE(writePassword(m_store, login, QStringLiteral("first")), Result::Stored);
    QCOMPARE(writePassword(m_store, login, secretPassword), Result::Stored);

    const ReadAnswer answer = readPassword(m_store, login);
    QCOMPARE(answer.result, Result::Found);
    QCOMPARE(answer.password, secretPassword);
    QVERIFY(answer.reason.isEmpty());

    // A fresh object finds it too: the password is in the store, not in this object.
    PasswordStore other(testService);
    QCOMPARE(readPassword(other, login).password, secretPassword);
    QTRY_COMPARE_WITH_TIMEOUT(passwordJobsInFlight(), 0, passwordAnswerWaitMs);
}

void TestPasswordStore::unknownLoginIsNotFound()
{
    QCOMPARE(writePassword(m_store, QStringLiteral("06501111"), secretPassword), Result::Stored);
    const ReadAnswer answer = readPassword(m_store, QStringLiteral("06502222"));
    QCOMPARE(answer.result, Result::NotFound);
    QVERIFY(answer.password.isEmpty());
}

// The stores that cannot be had in this process, which has a working Secret Service: each row runs this
// program again with the child's case selected and a private HOME, then looks through that HOME.
void TestPasswordStore::childCase_data()
{
    // clang-format off
    QTest::addColumn<QString>("childCase");
    QTest::newRow("no Secret Service") << QStringLiteral("absent");
    QTest::newRow("Secret Service that never answers") << QStringLiteral("silent");
    // clang-format on
}

void TestPasswordStore::childCase()
{
#ifdef Q_OS_WIN
    QSKIP("the Secret Service's failures; Credential Manager is part of Windows");
#endif
    QFETCH(QString, childCase);
    QTemporaryDir home;
    QVERIFY(home.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childCaseVariable, childCase);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(variable), home.filePath(QLatin1String(variable)));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("bus")));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());

    // Nothing under the child's HOME may hold the password: no clear-text fallback file.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains(secretPassword.toUtf8()), qPrintable(file.fileName()));
        QVERIFY2(!content.contains(QByteArray(reinterpret_cast<const char*>(secretPassword.utf16()),
                                              secretPassword.size() * 2)),
                 qPrintable(file.fileName()));
    }
}

// Child case "absent": the session bus address leads nowhere.
class TestWithoutStore : public QObject
{
    Q_OBJECT
private slots:
    void answersUnavailablePromptly();
};

void TestWithoutStore::answersUnavailablePromptly()
{
    // The time limit is far off, so an answer well before it comes from the store's failure.
    constexpr int timeLimitMs = 30000;
    PasswordStore store(testService);
    store.setReadTimeLimit(timeLimitMs);
    store.setWriteTimeLimit(timeLimitMs);
    QElapsedTimer clock;
    clock.start();

    const WriteAnswer written = writePasswordAnswer(store, QStringLiteral("0650123"), secretPassword);
    QCOMPARE(written.result, Result::Unavailable);
    const ReadAnswer read = readPassword(store, QStringLiteral("0650123"));
    QCOMPARE(read.result, Result::Unavailable);
    QVERIFY2(clock.elapsed() < timeLimitMs / 3, qPrintable(QString::number(clock.elapsed())));
    // The store's own reason comes along, for whoever is asked for help.
    QVERIFY(!written.reason.isEmpty());
    QVERIFY(!read.reason.isEmpty());
    QTRY_COMPARE(passwordJobsInFlight(), 0);
}

// Child case "silent": a bus socket that takes connections and never says a word.
class TestSilentStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void givesUpAtTheTimeLimitAndDropsTheLateAnswer();

private:
    QLocalServer m_bus;
};

void TestSilentStore::initTestCase()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(address.startsWith(QStringLiteral("unix:path=")));
    QVERIFY(m_bus.listen(address.mid(QStringLiteral("unix:path=").size())));
}

void TestSilentStore::givesUpAtTheTimeLimitAndDropsTheLateAnswer()
{
    constexpr int timeLimitMs = 300;
    PasswordStore store(testService);
    store.setReadTimeLimit(timeLimitMs);
    store.setWriteTimeLimit(timeLimitMs);
    QSignalSpy readFinished(&store, &PasswordStore::readFinished);
    QSignalSpy writeFinished(&store, &PasswordStore::writeFinished);
    QElapsedTimer clock;
    clock.start();

    store.read(QStringLiteral("0650123"));
    store.write(QStringLiteral("0650123"), secretPassword);
    QVERIFY(readFinished.wait(passwordAnswerWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(writeFinished.size(), 1, passwordAnswerWaitMs);
    // The time limit is a coarse timer, which may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= timeLimitMs * 9 / 10, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(readFinished.at(0).at(0).value<Result>(), Result::Unavailable);
    QCOMPARE(writeFinished.at(0).at(0).value<Result>(), Result::Unavailable);
    const QString noAnswer =
        QStringLiteral("Der Passwortspeicher hat nicht innerhalb von 1 Sekunde geantwortet.");
    QCOMPARE(readFinished.at(0).at(2).toString(), noAnswer);
    QCOMPARE(writeFinished.at(0).at(1).toString(), noAnswer);
    QCOMPARE(passwordJobsInFlight(), 2);

    // Hanging up makes the jobs fail now, after their time: their answers must not be reported again.
    QTRY_VERIFY_WITH_TIMEOUT(!m_bus.findChildren<QLocalSocket*>().isEmpty(), passwordAnswerWaitMs);
    m_bus.close();
    for (QLocalSocket* connection : m_bus.findChildren<QLocalSocket*>())
        connection->abort();
    QTRY_COMPARE_WITH_TIMEOUT(passwordJobsInFlight(), 0, passwordAnswerWaitMs);
    QCOMPARE(readFinished.size(), 1);
    QCOMPARE(writeFinished.size(), 1);
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString childCase = qEnvironmentVariable(qPrintable(childCaseVariable));
    if (childCase == QLatin1String("absent")) {
        TestWithoutStore test;
        return QTest::qExec(&test, argc, argv);
    }
    if (childCase == QLatin1String("silent")) {
        TestSilentStore test;
        return QTest::qExec(&test, argc, argv);
    }
    TestPasswordStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_password_store.moc"
