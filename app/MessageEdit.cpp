#include "app/MessageEdit.h"

#include "app/Colours.h"
#include "session/Message.h"

#include <QTextDocument>

namespace kovasim {

MessageEdit::MessageEdit(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    connect(this, &QTextEdit::textChanged, this, &MessageEdit::markUnsupportedCharacters);
}

// The raw text keeps every character; between paragraphs it holds U+2029, where the user pressed Enter.
// One character for one: the positions stay those of the document.
QString MessageEdit::message() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// A document position counts every character of the raw text, a paragraph break as one: the positions of
// the characters in message() are the document's. What is marked is what would arrive as "?" once the
// text is composed: a letter and a separate accent that make one letter of the code page are not.
void MessageEdit::markUnsupportedCharacters()
{
    QTextCharFormat marked;
    marked.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    marked.setUnderlineColor(errorColour(palette()));
    marked.setBackground(unsupportedCharacterBackground(palette()));
    QList<ExtraSelection> selections;
    for (const UnsupportedCharacter& found : unsupportedStretches(message())) {
        QTextCursor cursor(document());
        cursor.setPosition(int(found.position));
        cursor.setPosition(int(found.position + found.size), QTextCursor::KeepAnchor);
        selections.append({cursor, marked});
    }
    setExtraSelections(selections);
}

} // namespace kovasim
