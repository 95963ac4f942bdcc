#pragma once

#include <QByteArray>
#include <QString>

namespace kovasim {

// Texts on the wire and in Options.ini are Windows-1252 bytes. A character the code page cannot hold
// becomes "?", as the ANSI conversion of the original platform does.
QByteArray toWindows1252(const QString& text);
// Whether the code page holds the character (a code point), so that it arrives as itself.
bool isInWindows1252(char32_t character);
QString fromWindows1252(const QByteArray& bytes);

} // namespace kovasim
