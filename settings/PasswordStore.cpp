#include "settings/PasswordStore.h"

#include <memory>
#include <QPointer>
#include <qt6keychain/keychain.h>
#include <QTimer>
#include <utility>

namespace kovasim {

PasswordStore::PasswordStore(QString service, QObject* parent)
    : QObject(parent), m_service(std::move(service))
{
}

// The job's insecure fallback stays off (its default): it would write the password in clear to a
// settings file when no credential store answers.
void PasswordStore::read(const QString& login)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(login);
    run(
        job, m_readTimeLimitMs,
        [this, job] {
            switch (job->error()) {
            case QKeychain::NoError:
                emit readFinished(Result::Found, job->textData());
                break;
            case QKeychain::EntryNotFound:
                emit readFinished(Result::NotFound, {});
                break;
            default:
                emit readFinished(Result::Unavailable, {});
                break;
            }
        },
        [this] { emit readFinished(Result::Unavailable, {}); });
}

void PasswordStore::write(const QString& login, const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(login);
    job->setTextData(password);
    run(
        job, m_writeTimeLimitMs,
        [this, job] {
            emit writeFinished(job->error() == QKeychain::NoError ? Result::Stored : Result::Unavailable);
        },
        [this] { emit writeFinished(Result::Unavailable); });
}

// Starts the job and makes sure exactly one of the two handlers runs: the job's answer, or the time-out
// when the store has not answered in time. A late answer is dropped. The job deletes itself once it has
// finished; it is not parented to this object, since deleting a job whose backend call is still pending
// is not safe.
void PasswordStore::run(QKeychain::Job* job, int timeLimitMs, const std::function<void()>& onAnswer,
                        const std::function<void()>& onTimeOut)
{
    job->setAutoDelete(true);
    auto settled = std::make_shared<bool>(false);
    ++m_jobsInFlight;

    connect(
        job, &QKeychain::Job::finished, this,
        [this, settled, onAnswer] {
            --m_jobsInFlight;
            if (!std::exchange(*settled, true))
                onAnswer();
        },
        Qt::SingleShotConnection);
    // waitBoundMs to the job: once the job has answered and gone, the time-out goes with it.
    QTimer::singleShot(timeLimitMs, job, [self = QPointer<PasswordStore>(this), settled, onTimeOut] {
        if (self && !std::exchange(*settled, true))
            onTimeOut();
    });
    job->start();
}

} // namespace kovasim
