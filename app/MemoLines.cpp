#include "app/MemoLines.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

namespace kovasim {

namespace {
// A Shift+Enter break stays inside its paragraph as U+2028; it ends the shown line and is not text.
QString withoutLineSeparators(QString line)
{
    line.remove(QChar::LineSeparator);
    return line;
}

void appendBlockLines(const QTextBlock& block, QStringList& lines)
{
    const QString text = block.text();
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0) {
        lines << withoutLineSeparators(text);
        return;
    }
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        lines << withoutLineSeparators(text.mid(line.textStart(), line.textLength()));
    }
}
} // namespace

QStringList shownLines(QTextEdit* memo)
{
    QTextDocument* document = memo->document();
    document->documentLayout()->documentSize(); // finishes a layout that is still under way
    QStringList lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        appendBlockLines(block, lines);
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace kovasim
