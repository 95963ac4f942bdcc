#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kovasim {

// The gateway's web form counts a message down from this many characters; every send request names it.
constexpr int gatewayMessageLimit = 155;

// The lines of a message as the user typed them: split only at the user's own line breaks (Enter,
// Shift+Enter, a CR LF pair from a file), never where a field wraps a long line on screen. An empty last
// line does not count, and an empty text has no lines.
QStringList messageLines(const QString& text);

// The message as the gateway receives it, from the text as typed: each line in Windows-1252, followed by
// a CR. Both programs put a message on the wire through this one function, so a character arrives the
// same from either.
QByteArray messageBytes(const QString& text);
// The length the gateway counts: a character one, each line break one (every line ends in one).
int messageLength(const QString& text);

// A character of a text that the gateway's code page lacks, and which would arrive as "?".
struct UnsupportedCharacter
{
    qsizetype position = 0; // in UTF-16 units
    qsizetype size = 1;     // 2 for a character outside the Basic Multilingual Plane
};
// Every such character of the text, in order; line breaks are never among them.
QList<UnsupportedCharacter> unsupportedCharacters(const QString& text);
// The distinct ones, named for a person: "„ł“ (U+0142), „😀“ (U+1F600)"; an invisible character is
// found by its code. Empty when there are none.
QString unsupportedCharactersText(const QString& text);

} // namespace kovasim
