#pragma once

#include <optional>
#include <QList>
#include <QPalette>
#include <QPointer>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

namespace kovasim {

// What the user can touch while a send runs. The send has taken its values at the click, so the fields
// and the list keep them in view but take no edit, and look so (read-only, not hidden); Send takes no
// click; the keyboard focus waits on a control that takes no text, so keys pressed meanwhile land
// nowhere; the mouse shows a busy cursor. At the end everything comes back, the focus where it was at
// the click unless the user has put it somewhere else meanwhile.
class InputLock
{
public:
    struct Controls
    {
        QWidget* window;
        QList<QLineEdit*> fields;
        QTextEdit* message;
        QComboBox* list;
        QPushButton* send;
        QWidget* focusPark; // takes the focus while locked; it takes no text
    };

    explicit InputLock(const Controls& controls) : m_controls(controls) {}

    void lock();
    void unlock();
    bool isLocked() const { return m_locked; }

private:
    void setReadOnly(bool readOnly);

    Controls m_controls;
    bool m_locked = false;
    QPointer<QWidget> m_focusAtClick;
    // Of the fields, then the message, as they were before the lock; none where they had no palette of their
    // own.
    QList<std::optional<QPalette>> m_palettes;
};

} // namespace kovasim
