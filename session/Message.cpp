#include "session/Message.h"

#include "core/Windows1252.h"

#include <QSet>
#include <QTextBoundaryFinder>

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

// A character that shows nothing by itself, or that changes how the text around it runs: named by its
// code alone. Quoted, it would show as „“ or turn the rest of the line around.
bool isNamedByCodeOnly(char32_t character)
{
    switch (QChar::category(character)) {
    case QChar::Other_Format:    // direction marks and overrides, zero-width characters
    case QChar::Other_Control:   // controls beyond the code page
    case QChar::Mark_NonSpacing: // an accent on its own, a variation selector
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Separator_Space: // a blank that looks like any other
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString codeOf(char32_t character)
{
    return QStringLiteral("U+") +
           QString::number(character, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString composedMessage(const QString& typed)
{
    return typed.normalized(QString::NormalizationForm_C);
}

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

QList<UnsupportedCharacter> unsupportedCharacters(const QString& composed)
{
    QList<UnsupportedCharacter> found;
    for (qsizetype i = 0; i < composed.size(); ++i) {
        const QChar unit = composed.at(i);
        const bool pair =
            unit.isHighSurrogate() && i + 1 < composed.size() && composed.at(i + 1).isLowSurrogate();
        const char32_t character = pair ? QChar::surrogateToUcs4(unit, composed.at(i + 1)) : unit.unicode();
        if (!isLineBreak(character) && !isInWindows1252(character))
            found.append({i, pair ? 2 : 1});
        if (pair)
            ++i;
    }
    return found;
}

QList<UnsupportedCharacter> unsupportedStretches(const QString& typed)
{
    QList<UnsupportedCharacter> found;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, typed);
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end > 0; end = clusters.toNextBoundary()) {
        if (!unsupportedCharacters(composedMessage(typed.mid(start, end - start))).isEmpty())
            found.append({start, end - start});
        start = end;
    }
    return found;
}

QString unsupportedCharactersText(const QString& composed, Isolation isolation)
{
    QStringList named;
    QSet<char32_t> seen;
    int more = 0;
    for (const UnsupportedCharacter& found : unsupportedCharacters(composed)) {
        const char32_t character = QStringView(composed).mid(found.position, found.size).toUcs4().value(0);
        if (seen.contains(character))
            continue;
        seen.insert(character);
        if (named.size() == namedCharactersLimit) {
            ++more;
            continue;
        }
        if (isNamedByCodeOnly(character)) {
            named << codeOf(character);
            continue;
        }
        // Between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: a right-to-left letter stays in its
        // quotes and leaves the German around it as it is.
        const QString shown = isolation == Isolation::Isolated
                                  ? QChar(0x2068) + QString::fromUcs4(&character, 1) + QChar(0x2069)
                                  : QString::fromUcs4(&character, 1);
        named << QStringLiteral("„%1“ (%2)").arg(shown, codeOf(character));
    }
    if (more > 0)
        named << QStringLiteral("%1 weitere").arg(more);
    return named.join(QStringLiteral(", "));
}

QString unsupportedCharactersMessage(const QString& composed, Isolation isolation)
{
    const QList<UnsupportedCharacter> found = unsupportedCharacters(composed);
    QSet<QString> distinct;
    for (const UnsupportedCharacter& character : found)
        distinct.insert(composed.mid(character.position, character.size));
    const QString which =
        distinct.size() == 1 ? QStringLiteral("Dieses Zeichen gibt es im Zeichensatz des Gateways nicht: %1.")
                             : QStringLiteral("Diese Zeichen gibt es im Zeichensatz des Gateways nicht: %1.");
    const QString arrives = found.size() == 1
                                ? QStringLiteral("Ein Zeichen kommt als „?“ an.")
                                : QStringLiteral("%1 Zeichen kommen als „?“ an.").arg(found.size());
    return which.arg(unsupportedCharactersText(composed, isolation)) + QLatin1Char('\n') + arrives;
}

} // namespace kovasim
