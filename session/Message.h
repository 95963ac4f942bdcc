#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kovasim {

// The gateway's web form counts a message down from this many characters; every send request names it.
constexpr int gatewayMessageLimit = 155;

// The message as it is checked, counted and sent: composed (Unicode NFC), so that a letter typed or pasted
// as a base letter and an accent ("e" and U+0301) goes as the one letter of the code page ("é"), not as
// "e?". The field itself keeps what was typed.
QString composedMessage(const QString& typed);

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

// A stretch of a text that the gateway's code page lacks, and which would arrive as "?".
struct UnsupportedCharacter
{
    qsizetype position = 0; // in UTF-16 units
    qsizetype size = 1;     // 2 for a character outside the Basic Multilingual Plane; more for a cluster
};
// Every character of the composed text that the code page lacks, in order: one "?" each on the wire.
// Line breaks are never among them.
QList<UnsupportedCharacter> unsupportedCharacters(const QString& composed);
// The same found in the text as typed, for marking it there: each cluster of characters (a letter and its
// accents) whose composed form holds such a character, at its place in the typed text.
QList<UnsupportedCharacter> unsupportedStretches(const QString& typed);
// How a named character stands in a line: kept apart from the words around it by Unicode's isolates
// (U+2068, U+2069), as a window shows it, so that a right-to-left letter cannot turn the line around; or
// as it is, for a terminal, which shows a line in the order of its characters.
enum class Isolation { Isolated, Plain };
// The distinct ones of the composed text, named for a person: "„ł“ (U+0142), „😀“ (U+1F600)"; one that
// cannot be seen or that changes the text's direction by its code alone: "U+202E". Empty when there are
// none.
QString unsupportedCharactersText(const QString& composed, Isolation isolation);
// The message of both programs on such characters: which they are, and how many "?" come of them.
QString unsupportedCharactersMessage(const QString& composed, Isolation isolation);

} // namespace kovasim
