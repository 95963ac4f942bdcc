#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace kovasim {

// The session's one-shot tick of 1 ms, through which every connection is opened on a later turn of the
// event loop. Qt's timers count whole milliseconds from the moment the loop has looked at them and round
// the wait up, so a tick of 1 ms comes 1.6 to 1.9 ms late; on Linux a timerfd waits for exactly 1 ms and
// wakes the loop when it runs out. The rules are those of a one-shot timer: a start while started does not
// restart it, a stop drops a tick that has run out but has not been handled yet, and the tick comes no
// earlier than 1 ms after its start, never inside the call that started it.
class OneShotTick : public QObject
{
    Q_OBJECT
public:
    explicit OneShotTick(QObject* parent = nullptr);
    ~OneShotTick() override;

    void start();
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    void onRunOut();

    bool m_active = false;
    int m_descriptor = -1; // the timerfd; -1 where there is none, and m_fallback serves
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_fallback{this};
};

} // namespace kovasim
