// The credential store against a real Secret Service (the private keyring of with-keyring.sh), and, in
// child processes of this program, against no Secret Service at all and against one that never answers.
#include "settings/PasswordJob.h"
#include "settings/PasswordJobTesting.h"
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

using kovasim::PasswordJob;
using kovasim::testing::passwordJobsInFlight;
using Result = kovasim::PasswordJob::Result;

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
    void eachAnswerReachesOnlyItsAsker();
    void childCase_data();
    void childCase();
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
    QCOMPARE(writePassword(login, QStringLiteral("first"), testService), Result::Stored);
    QCOMPARE(writePassword(login, secretPassword, testService), Result::Stored);

    const StoreAnswer answer = readPassword(login, testService);
    QCOMPARE(answer.result, Result::Found);
    QCOMPARE(answer.password, secretPassword);
    QVERIFY(answer.details.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(passwordJobsInFlight(), 0, passwordAnswerWaitMs);
}

void TestPasswordStore::unknownLoginIsNotFound()
{
    QCOMPARE(writePassword(QStringLiteral("06501111"), secretPassword, testService), Result::Stored);
    const StoreAnswer answer = readPassword(QStringLiteral("06502222"), testService);
    QCOMPARE(answer.result, Result::NotFound);
    QVERIFY(answer.password.isEmpty());
}

// Questions asked at once, by different askers, about different logins: each asker hears its own job's
// one answer and nothing of the others'. A store answer broadcast to every listener would let one
// asker's answer run another's code.
void TestPasswordStore::eachAnswerReachesOnlyItsAsker()
{
    QCOMPARE(writePassword(QStringLiteral("06503333"), QStringLiteral("drei"), testService), Result::Stored);
    struct Asker
    {
        QObject context;
        QList<std::pair<Result, QString>> heard;
    };
    Asker reader;
    Asker writer;
    Asker missing;
    const auto ask = [](Asker& asker, PasswordJob::Kind kind, const QString& login) {
        auto* job = new PasswordJob(kind, login, &asker.context);
        job->setService(testService);
        job->setPassword(QStringLiteral("vier"));
        QObject::connect(job, &PasswordJob::finished, &asker.context, [&asker](PasswordJob* answered) {
            asker.heard.append({answered->result(), answered->password()});
        });
        job->start();
        // Never before start() has returned: the asker is connected by then, whatever the store does.
        QVERIFY(asker.heard.isEmpty());
    };
    ask(reader, PasswordJob::Kind::Read, QStringLiteral("06503333"));
    ask(writer, PasswordJob::Kind::Write, QStringLiteral("06504444"));
    ask(missing, PasswordJob::Kind::Read, QStringLiteral("06505555"));
    QTRY_VERIFY_WITH_TIMEOUT(!reader.heard.isEmpty() && !writer.heard.isEmpty() && !missing.heard.isEmpty(),
                             passwordAnswerWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(passwordJobsInFlight(), 0, passwordAnswerWaitMs);
    QCOMPARE(reader.heard, (QList<std::pair<Result, QString>>{{Result::Found, QStringLiteral("drei")}}));
    QCOMPARE(writer.heard, (QList<std::pair<Result, QString>>{{Result::Stored, QString()}}));
    QCOMPARE(missing.heard, (QList<std::pair<Result, QString>>{{Result::NotFound, QString()}}));
    QCOMPARE(readPassword(QStringLiteral("06504444"), testService).password, QStringLiteral("vier"));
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
    QElapsedTimer clock;
    clock.start();

    const StoreAnswer written =
        writePasswordAnswer(QStringLiteral("0650123"), secretPassword, testService, timeLimitMs);
    QCOMPARE(written.result, Result::NoStore);
    const StoreAnswer read = readPassword(QStringLiteral("0650123"), testService, timeLimitMs);
    QCOMPARE(read.result, Result::NoStore);
    QVERIFY2(clock.elapsed() < timeLimitMs / 3, qPrintable(QString::number(clock.elapsed())));
    // The store's own reason comes along, for whoever is asked for help.
    QVERIFY(written.details.contains(QStringLiteral("Der Passwortspeicher meldet: ")));
    QVERIFY(read.details.contains(QStringLiteral("Der Passwortspeicher meldet: ")));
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
    QObject asker;
    QList<std::pair<Result, QString>> heard;
    for (const PasswordJob::Kind kind : {PasswordJob::Kind::Read, PasswordJob::Kind::Write}) {
        auto* job = new PasswordJob(kind, QStringLiteral("0650123"), &asker);
        job->setService(testService);
        job->setPassword(secretPassword);
        job->setTimeLimit(timeLimitMs);
        QObject::connect(job, &PasswordJob::finished, &asker, [&heard](PasswordJob* answered) {
            heard.append({answered->result(), answered->details()});
        });
        job->start();
    }
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, passwordAnswerWaitMs);
    // The time limit is a coarse timer, which may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= timeLimitMs * 9 / 10, qPrintable(QString::number(clock.elapsed())));
    const std::pair<Result, QString> noAnswer{
        Result::Refused,
        QStringLiteral("Der Passwortspeicher hat nicht innerhalb von 1 Sekunde geantwortet.")};
    QCOMPARE(heard, (QList<std::pair<Result, QString>>{noAnswer, noAnswer}));
    QCOMPARE(passwordJobsInFlight(), 2);

    // Hanging up makes the jobs fail now, after their time: their answers must not be reported again.
    QTRY_VERIFY_WITH_TIMEOUT(!m_bus.findChildren<QLocalSocket*>().isEmpty(), passwordAnswerWaitMs);
    m_bus.close();
    for (QLocalSocket* connection : m_bus.findChildren<QLocalSocket*>())
        connection->abort();
    QTRY_COMPARE_WITH_TIMEOUT(passwordJobsInFlight(), 0, passwordAnswerWaitMs);
    QCOMPARE(heard.size(), 2);
    // Both jobs have gone once the store had spoken.
    QTRY_VERIFY_WITH_TIMEOUT(asker.children().isEmpty(), passwordAnswerWaitMs);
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
