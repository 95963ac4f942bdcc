#pragma once

#include <QTextEdit>

namespace kovasim {

// The message field. Its text is read as typed: QTextEdit::toPlainText() would turn a no-break space into
// a blank. Characters the gateway's code page lacks are marked while the user types, since they would
// arrive as "?". Its keys are the plain text field's own: Enter starts a new line, and nothing here sends.
class MessageEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit MessageEdit(QWidget* parent = nullptr);

    QString message() const;

private:
    void markUnsupportedCharacters();
};

} // namespace kovasim
