#pragma once

#include <QColor>

namespace kovasim {

// Qt's palettes have no colour for errors: a dark red that reads on the window's and the fields' light
// backgrounds, always together with a second sign (bold text, a wavy underline) for who cannot tell it.
inline QColor errorColour()
{
    return QColor(0xB0, 0x00, 0x20);
}

// Behind a character of the message that would arrive as "?".
inline QColor unsupportedCharacterBackground()
{
    return QColor(0xFF, 0xDD, 0xDD);
}

} // namespace kovasim
