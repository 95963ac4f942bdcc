#include "app/InputLock.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

namespace kovasim {

void InputLock::lock()
{
    if (m_locked)
        return;
    m_locked = true;
    // Parked first: Qt would move the focus from a disabled Send to the next control, the message field.
    m_focusAtClick = m_controls.window->focusWidget();
    m_controls.focusPark->setFocus(Qt::OtherFocusReason);
    setReadOnly(true);
    m_controls.list->setEnabled(false);
    m_controls.send->setEnabled(false);
    m_controls.window->setCursor(Qt::BusyCursor);
}

void InputLock::unlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    setReadOnly(false);
    m_controls.list->setEnabled(true);
    m_controls.send->setEnabled(true);
    m_controls.window->unsetCursor();
    if (m_focusAtClick && m_controls.window->focusWidget() == m_controls.focusPark)
        m_focusAtClick->setFocus(Qt::OtherFocusReason);
    m_focusAtClick.clear();
}

// A read-only field looks like the window behind it, as a disabled one would, but its text stays black
// and can still be read, selected and copied.
void InputLock::setReadOnly(bool readOnly)
{
    QList<QWidget*> editors(m_controls.fields.cbegin(), m_controls.fields.cend());
    editors << m_controls.message;
    if (readOnly)
        m_palettes.clear();
    for (qsizetype i = 0; i < editors.size(); ++i) {
        QWidget* editor = editors.at(i);
        if (readOnly) {
            m_palettes << (editor->testAttribute(Qt::WA_SetPalette) ? std::optional(editor->palette())
                                                                    : std::nullopt);
            QPalette locked = editor->palette();
            locked.setColor(QPalette::Base, locked.color(QPalette::Window));
            editor->setPalette(locked);
        } else {
            editor->setPalette(m_palettes.value(i).value_or(QPalette()));
        }
    }
    for (QLineEdit* field : m_controls.fields)
        field->setReadOnly(readOnly);
    m_controls.message->setReadOnly(readOnly);
}

} // namespace kovasim
