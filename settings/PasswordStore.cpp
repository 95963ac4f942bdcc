/*
 * Turns each question to the credential store into one signal, sent by whichever comes first, the
 * store's answer or a timer. read() and write() give run() one function that asks through
 * credentials:: and one that reports a timeout; run() counts the question, asks it, then starts
 * the timer. Both sides share a flag, and the one that finds it false reports.
 */
#include "settings/PasswordStore.h"

#include "core/Display.h"
#include "settings/Credentials.h"
#include "settings/PasswordStoreTesting.h"

#include <atomic>
#include <memory>
#include <QTimer>
#include <utility>

namespace kovasim {

namespace {
std::atomic<int> jobsInFlight{0};

QString noAnswerReason(int timeLimitMs)
{
    return QStringLiteral("Der Passwortspeicher hat nicht innerhalb von %1 geantwortet.")
        .arg(secondsText(timeLimitMs));
}
} // namespace

int testing::passwordJobsInFlight()
{
    return jobsInFlight;
}

PasswordStore::PasswordStore(QString service, QObject* parent)
    : QObject(parent), m_service(std::move(service))
{
}

void PasswordStore::read(const QString& login)
{
    run(
        m_readTimeLimitMs,
        [this, login](const std::function<void()>& answered, const std::shared_ptr<bool>& settled) {
            credentials::read(
                this, m_service, login,
                [this, answered, settled](Result result, const QString& password, const QString& reason) {
                    // Comes before the flag is looked at, so that an answer too late to be
                    // reported still lowers the count.
                    answered();
                    if (!std::exchange(*settled, true))
                        emit readFinished(result, password, reason);
                });
        },
        [this](const QString& reason) { emit readFinished(Result::Unavailable, {}, reason); });
}

void PasswordStore::write(const QString& login, const QString& password)
{
    run(
        m_writeTimeLimitMs,
        [this, login, password](const std::function<void()>& answered, const std::shared_ptr<bool>& settled) {
            credentials::write(this, m_service, login, password,
                               [this, answered, settled](Result result, const QString& reason) {
                                   answered();
                                   if (!std::exchange(*settled, true))
                                       emit writeFinished(result, reason);
                               });
        },
        [this](const QString& reason) { emit writeFinished(Result::Unavailable, reason); });
}

// Asks the store and makes sure exactly one answer is reported: the store's, or "unavailable" when it
// has not answered within the time limit. A late answer is dropped.
void PasswordStore::run(int timeLimitMs, const Question& ask,
                        const std::function<void(const QString&)>& onTimeOut)
{
    // A new flag for each question, so overlapping questions cannot settle each other; the
    // callbacks share its ownership, as they outlive this call.
    auto settled = std::make_shared<bool>(false);
    // Raised before asking: an answer given inside ask() would otherwise take the count below 0.
    ++jobsInFlight;
    ask([] { --jobsInFlight; }, settled);
    QTimer::singleShot(timeLimitMs, this, [settled, onTimeOut, timeLimitMs] {
        // The timer is not stopped by an answer; it fires and finds true. With a limit of 5000 ms
        // and an answer after 6000, it sets the flag and reports at 5000, and the answer then only
        // lowers the count.
        if (!std::exchange(*settled, true))
            onTimeOut(noAnswerReason(timeLimitMs));
    });
}

} // namespace kovasim
