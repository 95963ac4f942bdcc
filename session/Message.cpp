#include "session/Message.h"

#include "core/Windows1252.h"

#include <QSet>

namespace kovasim {

namespace {

// What a text field may hold where the user pressed Enter or Shift+Enter.
bool isLineBreak(char32_t character)
{
    return character == u'\n' || character == u'\r' || character == QChar::LineSeparator ||
           character == QChar::ParagraphSeparator;
}

// A long list would fill the box; the rest is counted.
constexpr int namedCharactersLimit = 10;

} // namespace

QStringList messageLines(const QString& text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QChar lineBreak :
         {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        normalised.replace(lineBreak, QLatin1Char('\n'));
    QStringList lines = normalised.split(QLatin1Char('\n'));
    if (lines.constLast().isEmpty()) // the empty text, or what follows a final line break
        lines.removeLast();
    return lines;
}

QByteArray messageBytes(const QString& text)
{
    QByteArray bytes;
    for (const QString& line : messageLines(text))
        bytes += toWindows1252(line) + '\r';
    return bytes;
}

int messageLength(const QString& text)
{
    return int(messageBytes(text).size());
}

QList<UnsupportedCharacter> unsupportedCharacters(const QString& text)
{
    QList<UnsupportedCharacter> found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        const bool pair = unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t character = pair ? QChar::surrogateToUcs4(unit, text.at(i + 1)) : unit.unicode();
        if (!isLineBreak(character) && !isInWindows1252(character))
            found.append({i, pair ? 2 : 1});
        if (pair)
            ++i;
    }
    return found;
}

QString unsupportedCharactersText(const QString& text)
{
    QStringList named;
    QSet<QString> seen;
    int more = 0;
    for (const UnsupportedCharacter& found : unsupportedCharacters(text)) {
        const QString character = text.mid(found.position, found.size);
        if (seen.contains(character))
            continue;
        seen.insert(character);
        if (named.size() == namedCharactersLimit) {
            ++more;
            continue;
        }
        const char32_t code = QStringView(character).toUcs4().value(0);
        named << QStringLiteral("„%1“ (U+%2)")
                     .arg(character, QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    if (more > 0)
        named << QStringLiteral("%1 weitere").arg(more);
    return named.join(QStringLiteral(", "));
}

} // namespace kovasim
