#include "core/Windows1252.h"

#include <array>
#include <optional>

namespace kovasim {

namespace {

// Code points of the bytes 0x80-0x9F, the only range where Windows-1252 differs from Latin-1. The five
// bytes the code page leaves undefined decode to the C1 control of the same value, so they survive a
// round trip.
constexpr std::array<char16_t, 32> highRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr unsigned char firstHighByte = 0x80;
constexpr unsigned char lastHighByte = 0x9F;

bool isLatin1Shared(char16_t unit)
{
    return unit < firstHighByte || (unit > lastHighByte && unit <= 0xFF);
}

// The byte of the code page for a character, if it has one.
std::optional<char> byteOf(char32_t character)
{
    if (character <= 0xFFFF && isLatin1Shared(char16_t(character)))
        return static_cast<char>(character);
    for (std::size_t i = 0; i < highRange.size(); ++i) {
        if (highRange[i] == character)
            return static_cast<char>(firstHighByte + i);
    }
    return std::nullopt;
}

} // namespace

QByteArray toWindows1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A character outside the basic plane is one character, so it gives one "?".
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        bytes.append(byteOf(unit.unicode()).value_or('?'));
    }
    return bytes;
}

bool isInWindows1252(char32_t character)
{
    return byteOf(character).has_value();
}

QString fromWindows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= firstHighByte && value <= lastHighByte)
            text.append(QChar(highRange[value - firstHighByte]));
        else
            text.append(QChar(static_cast<char16_t>(value)));
    }
    return text;
}

} // namespace kovasim
