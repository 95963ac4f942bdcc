#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

// How the gateway reads the text of a value, and how it shows bytes in a reason. The code page is the
// simulator's own table, kept apart from the product's core/Windows1252 so each checks the other.
namespace kovasim::sim {

// Bytes shown in a reason: line ends and other control bytes made visible, long texts cut, in quotes.
QString visible(const QByteArray& bytes);

// The strict percent-decoding the gateway applies to one user value of a query or of the form data:
// every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" must arrive as "%XX". Gives the problem, empty
// when the value decodes.
QString percentDecode(const QByteArray& encoded, QByteArray* decoded);
// The same, nullopt for a byte that should have been encoded or a broken escape.
std::optional<QByteArray> decodeValue(const QByteArray& encoded);

// Windows-1252, the gateway's code page; the five unassigned bytes stand for U+0081, U+008D, U+008F,
// U+0090 and U+009D. The encoder gives nullopt for a character the code page cannot hold.
QString textFromWindows1252(const QByteArray& bytes);
std::optional<QByteArray> windows1252FromText(const QString& text);

} // namespace kovasim::sim
