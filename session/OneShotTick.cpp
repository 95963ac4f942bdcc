/*
 * Emits at most one timeout per start, from a timerfd watched by a notifier on Linux, otherwise
 * from a QTimer. The constructor picks the source once; start and stop follow it by testing the
 * descriptor. Both sources end in onRunOut.
 */
#include "session/OneShotTick.h"

#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace kovasim {

namespace {
constexpr int intervalMs = 1;
} // namespace

OneShotTick::OneShotTick(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    m_descriptor = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_descriptor >= 0) {
        m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &OneShotTick::onRunOut);
        return;
    }
#endif
    m_fallback.setSingleShot(true);
    m_fallback.setTimerType(Qt::PreciseTimer);
    m_fallback.setInterval(intervalMs);
    connect(&m_fallback, &QTimer::timeout, this, &OneShotTick::onRunOut);
}

OneShotTick::~OneShotTick()
{
#ifdef Q_OS_LINUX
    // Deleted before the close, so the notifier never watches a closed descriptor.
    delete m_notifier;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#endif
}

void OneShotTick::start()
{
    if (m_active)
        return;
    m_active = true;
#ifdef Q_OS_LINUX
    if (m_descriptor >= 0) {
        // A zero interval means no repeat; the wait is 1 * 1000 * 1000 ns = 1 ms.
        const itimerspec once{{0, 0}, {0, intervalMs * 1000 * 1000}};
        ::timerfd_settime(m_descriptor, 0, &once, nullptr);
        return;
    }
#endif
    m_fallback.start();
}

void OneShotTick::stop()
{
    m_active = false;
#ifdef Q_OS_LINUX
    if (m_descriptor >= 0) {
        const itimerspec disarmed{};
        ::timerfd_settime(m_descriptor, 0, &disarmed, nullptr);
        std::uint64_t expirations = 0;
        // With no expiry pending, the non-blocking read returns at once.
        [[maybe_unused]] const ssize_t drained = ::read(m_descriptor, &expirations, sizeof expirations);
        return;
    }
#endif
    m_fallback.stop();
}

// The loop may still hand over a tick that ran out before a stop: the flag, not the timer, says whether it
// counts.
void OneShotTick::onRunOut()
{
#ifdef Q_OS_LINUX
    if (m_descriptor >= 0) {
        std::uint64_t expirations = 0;
        // Unread, the descriptor would stay readable and wake the loop again and again.
        [[maybe_unused]] const ssize_t drained = ::read(m_descriptor, &expirations, sizeof expirations);
    }
#endif
    if (!m_active)
        return;
    // Cleared before the emit, so a slot can call start() for another tick.
    m_active = false;
    emit timeout();
}

} // namespace kovasim
