#pragma once

#include <QDeadlineTimer>
#include <QObject>

class QPushButton;

namespace kovasim {

// Send reacts to a key only when the user meant it. A key held down repeats: its repeats never press
// Send (HeldKeys holds whatever a platform does not flag). And a key pressed once more than the box before
// needed (Return twice on "SMS gesendet") must not send again: for a moment after any box has closed, Send
// ignores its keys. A mouse click always counts.
class SendKeyGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr int quietAfterBoxMs = 600;

    explicit SendKeyGuard(QPushButton* send);

    // Right after a box has closed: a key that would send now is taken for one pressed once too often.
    bool isQuiet() const { return !m_quietUntil.hasExpired(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDeadlineTimer m_quietUntil;
};

} // namespace kovasim
