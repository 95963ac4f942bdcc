#include "settings/PasswordStore.h"

#include "settings/Credentials.h"
#include <memory>

#include <QTimer>
#include <utility>

namespace kovasim {

PasswordStore::PasswordStore(QString service, QObject* parent)
    : QObject(parent), m_service(std::move(service))
{
}

void PasswordStore::read(const QString& login)
{
    run(
        m_readTimeLimitMs,
        [this, login](const std::function<void()>& answered, const std::shared_ptr<bool>& settled) {
            credentials::read(this, m_service, login,
                              [this, answered, settled](Result result, const QString& password) {
                                  answered();
                                  if (!std::exchange(*settled, true))
                                      emit readFinished(result, password);
                              });
        },
        [this] { emit readFinished(Result::Unavailable, {}); });
}

void PasswordStore::write(const QString& login, const QString& password)
{
    run(
        m_writeTimeLimitMs,
        [this, login, password](const std::function<void()>& answered, const std::shared_ptr<bool>& settled) {
            credentials::write(this, m_service, login, password, [this, answered, settled](Result result) {
                answered();
                if (!std::exchange(*settled, true))
                    emit writeFinished(result);
            });
        },
        [this] { emit writeFinished(Result::Unavailable); });
}

// Asks the store and makes sure exactly one answer is reported: the store's, or "unavailable" when it
// has not answered within the time limit. A late answer is dropped.
void PasswordStore::run(int timeLimitMs, const Question& ask, const std::function<void()>& onTimeOut)
{
    auto settled = std::make_shared<bool>(false);
    ++m_jobsInFlight;
    ask([this] { --m_jobsInFlight; }, settled);
    QTimer::singleShot(timeLimitMs, this, [settled, onTimeOut] {
        if (!std::exchange(*settled, true))
            onTimeOut();
    });
}

} // namespace kovasim
