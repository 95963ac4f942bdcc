#pragma once

#include <QColor>
#include <QPalette>

namespace kovasim {

// Qt's palettes have no colour for errors: a red that reads on the background of the palette given
// (dark on a light one, light on a dark one), always together with a second sign (bold text, a wavy
// underline) for who cannot tell it.
inline bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Base).lightness() < 128;
}

inline QColor errorColour(const QPalette& palette)
{
    return isDark(palette) ? QColor(0xFF, 0x8A, 0x8A) : QColor(0xB0, 0x00, 0x20);
}

// Behind a character of the message that would arrive as "?".
inline QColor unsupportedCharacterBackground(const QPalette& palette)
{
    return isDark(palette) ? QColor(0x66, 0x22, 0x22) : QColor(0xFF, 0xDD, 0xDD);
}

} // namespace kovasim
