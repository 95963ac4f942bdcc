// The desktop's credential store through QtKeychain (the Secret Service on Linux, the Keychain on macOS).
#include "settings/Credentials.h"

#include <qt6keychain/keychain.h>

namespace kovasim::credentials {

namespace {
// The job deletes itself once it has finished; it is not parented to the context, since deleting a job
// whose backend call is still pending is not safe.
template <typename Job> Job* startJob(Job* job, QObject* context, const std::function<void()>& onFinished)
{
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context, onFinished, Qt::SingleShotConnection);
    job->start();
    return job;
}
} // namespace

// The job's insecure fallback stays off (its default): it would write the password in clear to a
// settings file when no credential store answers.
void read(QObject* context, const QString& service, const QString& login, const ReadDone& done)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(login);
    startJob(job, context, [job, done] {
        switch (job->error()) {
        case QKeychain::NoError:
            done(PasswordStore::Result::Found, job->textData(), {});
            break;
        case QKeychain::EntryNotFound:
            done(PasswordStore::Result::NotFound, {}, {});
            break;
        default:
            done(PasswordStore::Result::Unavailable, {}, job->errorString());
            break;
        }
    });
}

void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const WriteDone& done)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(login);
    job->setTextData(password);
    startJob(job, context, [job, done] {
        if (job->error() == QKeychain::NoError)
            done(PasswordStore::Result::Stored, {});
        else
            done(PasswordStore::Result::Unavailable, job->errorString());
    });
}

} // namespace kovasim::credentials
