/*
 * Undoes percent-encoding, converts between Windows-1252 bytes and QString, and makes raw bytes
 * printable for problem texts. percentDecode() does the strict decoding and returns its problem as
 * text, which decodeValue() reduces to an empty optional. Both conversion directions share one
 * table for 0x80 to 0x9F, so any byte survives the round trip through text.
 */
#include "GatewayText.h"

#include <algorithm>
#include <iterator>

namespace kovasim::sim {

namespace {

// Windows-1252 from 0x80 to 0x9F; the rest of the code page is Latin-1.
const char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A plus sign is not among them, so a space sent as '+' is refused; it has to arrive as %20.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QString visible(const QByteArray& bytes)
{
    constexpr qsizetype maxShown = 160;
    QString shown;
    for (const char c : bytes.left(maxShown)) {
        // Plain char may be signed, and 0xE9 would then compare as negative; as an unsigned byte
        // it prints as \xe9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            shown += QLatin1String("\\r");
        else if (c == '\n')
            shown += QLatin1String("\\n");
        else if (byte < 0x20 || byte >= 0x7F)
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            shown += QLatin1Char(c);
    }
    if (bytes.size() > maxShown)
        shown += QLatin1String("...");
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

// Anything but an escape or an unreserved byte is a client that did not encode.
QString percentDecode(const QByteArray& encoded, QByteArray* decoded)
{
    // On failure the bytes decoded so far stay in here, so a caller must look at the returned
    // problem first.
    decoded->clear();
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c == '%') {
            // An escape cut off by the end of the input counts as bad. %4F gives 4 * 16 + 15 = 79,
            // the letter O.
            const int high = i + 1 < encoded.size() ? hexValue(encoded.at(i + 1)) : -1;
            const int low = i + 2 < encoded.size() ? hexValue(encoded.at(i + 2)) : -1;
            if (high < 0 || low < 0)
                return QStringLiteral("bad percent escape %1").arg(visible(encoded.mid(i, 3)));
            decoded->append(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (isUnreserved(c)) {
            decoded->append(c);
        } else {
            return QStringLiteral("unencoded byte %1").arg(visible(QByteArray(1, c)));
        }
    }
    return QString();
}

std::optional<QByteArray> decodeValue(const QByteArray& encoded)
{
    QByteArray decoded;
    if (!percentDecode(encoded, &decoded).isEmpty())
        return std::nullopt;
    return decoded;
}

QString textFromWindows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // 0x80 takes entry 0, the euro sign U+20AC; 0xE9 lies outside the table's range and
        // becomes U+00E9.
        text += (byte >= 0x80 && byte < 0xA0) ? QChar(cp1252High[byte - 0x80])
                                              : QChar(static_cast<char16_t>(byte));
    }
    return text;
}

std::optional<QByteArray> windows1252FromText(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // The position in the table gives the byte back: U+20AC at index 0 becomes 0x80. One
        // character outside the code page fails the whole text instead of being replaced.
        const auto high = std::find(std::begin(cp1252High), std::end(cp1252High), unit);
        if (high != std::end(cp1252High))
            bytes.append(static_cast<char>(0x80 + (high - std::begin(cp1252High))));
        else if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
            bytes.append(static_cast<char>(unit));
        else
            return std::nullopt;
    }
    return bytes;
}

} // namespace kovasim::sim
