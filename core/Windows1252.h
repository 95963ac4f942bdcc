#pragma once

#include <QByteArray>
#include <QString>

namespace kovasim {

// Texts on the wire and in Options.ini are Windows-1252 bytes. A character the code page cannot hold
// becomes "?", as the ANSI conversion of the original platform does.
QByteArray toWindows1252(const QString& text);
QString fromWindows1252(const QByteArray& bytes);

} // namespace kovasim
