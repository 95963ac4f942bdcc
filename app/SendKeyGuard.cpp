/*
 * Swallows Return, Enter and Space on their way to the button while they repeat or shortly after a
 * box has closed.
 */
#include "app/SendKeyGuard.h"

#include "app/MessageBoxes.h"

#include <QKeyEvent>
#include <QPushButton>

namespace kovasim {

SendKeyGuard::SendKeyGuard(QPushButton* send) : QObject(send)
{
    send->installEventFilter(this);
    connect(BoxNotifier::instance(), &BoxNotifier::boxClosed, this,
            [this] { m_quietUntil.setRemainingTime(quietAfterBoxMs); });
}

bool SendKeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool pressesSend =
        key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
    // Returning true stops the event before the button sees it; other keys, and a fresh press
    // after the quiet time, pass.
    return pressesSend && (key->isAutoRepeat() || isQuiet());
}

} // namespace kovasim
