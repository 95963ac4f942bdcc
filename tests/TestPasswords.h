#pragma once

// Asks the credential store and waits, bounded, for its one answer.

#include "settings/PasswordJob.h"

#include <QSignalSpy>
#include <QTest>

struct StoreAnswer
{
    kovasim::PasswordJob::Result result;
    QString password = QString();
    QString details = QString(); // why the store gave no answer; not compared
    bool operator==(const StoreAnswer& other) const
    {
        return result == other.result && password == other.password;
    }
};

// How a failed comparison shows an answer; the password is a test's own.
inline char* toString(const StoreAnswer& answer)
{
    return QTest::toString(QStringLiteral("%1, \"%2\"").arg(int(answer.result)).arg(answer.password));
}

constexpr int passwordAnswerWaitMs = 15000;

// One job, its answer copied before the job goes.
inline StoreAnswer askStore(kovasim::PasswordJob* job)
{
    StoreAnswer answer{kovasim::PasswordJob::Result::Refused, QStringLiteral("<no answer>")};
    bool answered = false;
    QObject listener; // an answer after the wait reaches nothing here
    QObject::connect(job, &kovasim::PasswordJob::finished, &listener, [&](kovasim::PasswordJob* finished) {
        answer = {finished->result(), finished->password(), finished->details()};
        answered = true;
    });
    job->start();
    if (!QTest::qWaitFor([&] { return answered; }, passwordAnswerWaitMs))
        qWarning("the credential store did not answer");
    return answer;
}

inline StoreAnswer readPassword(const QString& login,
                                const QString& service = kovasim::PasswordJob::programService,
                                int timeLimitMs = kovasim::PasswordJob::defaultReadTimeLimitMs)
{
    auto* job = new kovasim::PasswordJob(kovasim::PasswordJob::Kind::Read, login);
    job->setService(service);
    job->setTimeLimit(timeLimitMs);
    return askStore(job);
}

inline StoreAnswer writePasswordAnswer(const QString& login, const QString& password,
                                       const QString& service = kovasim::PasswordJob::programService,
                                       int timeLimitMs = kovasim::PasswordJob::defaultWriteTimeLimitMs)
{
    auto* job = new kovasim::PasswordJob(kovasim::PasswordJob::Kind::Write, login);
    job->setPassword(password);
    job->setService(service);
    job->setTimeLimit(timeLimitMs);
    return askStore(job);
}

inline kovasim::PasswordJob::Result
writePassword(const QString& login, const QString& password,
              const QString& service = kovasim::PasswordJob::programService)
{
    return writePasswordAnswer(login, password, service).result;
}
