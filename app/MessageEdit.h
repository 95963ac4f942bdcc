#pragma once

#include <QTextEdit>

namespace kovasim {

// The message field. Its text is read as typed: QTextEdit::toPlainText() would turn a no-break space into
// a blank. Characters the gateway's code page lacks are marked while the user types, since they would
// arrive as "?". Enter starts a new line; Ctrl+Enter (also on the keypad) asks to send.
class MessageEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit MessageEdit(QWidget* parent = nullptr);

    QString message() const;

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void markUnsupportedCharacters();
};

} // namespace kovasim
