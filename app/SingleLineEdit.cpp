/*
 * Cuts the field's text at its first line break whenever the text changes.
 */
#include "app/SingleLineEdit.h"

namespace kovasim {

namespace {
qsizetype firstLineBreak(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return i;
    }
    return -1;
}
} // namespace

SingleLineEdit::SingleLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &SingleLineEdit::keepFirstLine);
}

void SingleLineEdit::keepFirstLine(const QString& text)
{
    const qsizetype lineBreak = firstLineBreak(text);
    // setText() emits textChanged again, but the cut text holds no break, so that second call ends
    // here: "ab\r\ncd" is cut at 2 and stays "ab".
    if (lineBreak >= 0)
        setText(text.left(lineBreak));
}

} // namespace kovasim
