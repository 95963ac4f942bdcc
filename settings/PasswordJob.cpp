#include "settings/PasswordJob.h"

#include "core/MessageText.h"
#include "settings/Credentials.h"
#include "settings/PasswordJobTesting.h"

#include <atomic>
#include <QStringList>
#include <QTimer>
#include <utility>

namespace kovasim {

const QString PasswordJob::programService = QStringLiteral("Kovasim SMS");

namespace {
std::atomic<int> jobsInFlight{0};
} // namespace

int testing::passwordJobsInFlight()
{
    return jobsInFlight;
}

PasswordJob::PasswordJob(Kind kind, QString login, QObject* parent)
    : QObject(parent), m_kind(kind), m_login(std::move(login)),
      m_timeLimitMs(kind == Kind::Read ? defaultReadTimeLimitMs : defaultWriteTimeLimitMs)
{
}

// Exactly one answer is reported: the store's, or "no answer in time" when the time limit comes first.
// The store's answer is heard through this job only, so it can never reach another asker's code.
void PasswordJob::start()
{
    if (std::exchange(m_started, true))
        return;
    ++jobsInFlight;
    const auto done = [this](const credentials::Answer& answer) {
        --jobsInFlight;
        m_storeAnswered = true;
        this->answer(answer.result, answer.password, answer.explanation, answer.errorString);
    };
    // Asked on a later turn: finished() must not come before start() has returned.
    QTimer::singleShot(0, this, [this, done] {
        if (m_kind == Kind::Read)
            credentials::read(this, m_service, m_login, done);
        else
            credentials::write(this, m_service, m_login, m_password, done);
    });
    QTimer::singleShot(m_timeLimitMs, this, [this] {
        answer(Result::Refused, QString(),
               QStringLiteral("Der Passwortspeicher hat nicht innerhalb von %1 geantwortet.")
                   .arg(secondsText(m_timeLimitMs)),
               QString());
    });
}

QString PasswordJob::details() const
{
    QStringList lines;
    if (!m_explanation.isEmpty())
        lines << m_explanation;
    if (!m_errorString.isEmpty())
        lines << QStringLiteral("Der Passwortspeicher meldet: ") + m_errorString;
    return lines.join(QLatin1Char('\n'));
}

void PasswordJob::answer(Result result, const QString& password, const QString& explanation,
                         const QString& errorString)
{
    if (!std::exchange(m_answered, true)) {
        m_result = result;
        m_password = result == Result::Found ? password : QString();
        m_explanation = explanation;
        m_errorString = errorString;
        emit finished(this);
    }
    // Gone once its one answer has been heard and the store has spoken: a job given up at its time limit
    // stays to drop the store's late answer.
    if (m_storeAnswered)
        deleteLater();
}

} // namespace kovasim
