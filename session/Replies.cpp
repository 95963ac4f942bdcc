#include "session/Replies.h"

#include "session/ReplyLines.h"

#include <QByteArrayView>

namespace kovasim {

namespace {

constexpr QByteArrayView cookiePrefix("Set-cookie: ");
constexpr QByteArrayView resultKey("result=");

bool isLineEnd(char byte)
{
    return byte == '\r' || byte == '\n';
}

} // namespace

std::optional<QByteArray> extractCookie(const QByteArray& reply)
{
    std::optional<QByteArray> cookie;
    forEachReplyLine(reply, [&cookie](QByteArrayView line) {
        if (!line.startsWith(cookiePrefix))
            return false;
        const QByteArrayView rest = line.sliced(cookiePrefix.size());
        const qsizetype semicolon = rest.indexOf(';');
        // A cookie line without ";" still replaces the cookie, with the empty text.
        cookie = semicolon < 0 ? QByteArray() : rest.first(semicolon).toByteArray();
        return true;
    });
    return cookie;
}

QByteArray resultValue(const QByteArray& reply)
{
    QByteArray value;
    forEachReplyLine(reply, [&value](QByteArrayView line) {
        const qsizetype key = line.indexOf(resultKey);
        if (key < 0)
            return false;
        const QByteArrayView rest = line.sliced(key + resultKey.size());
        const qsizetype ampersand = rest.indexOf('&');
        // Only an "&" ends the value; a line without one after "result=" holds none.
        if (ampersand >= 0)
            value = rest.first(ampersand).toByteArray();
        return true;
    });
    return value;
}

bool isSmsSent(const QByteArray& reply)
{
    return resultValue(reply) == QByteArrayView("0");
}

void ReplyCollector::reset(Kind kind)
{
    m_kind = kind;
    m_text.clear();
    m_lineStart = 0;
    m_decidingLine = false;
    m_ready = false;
    m_headerComplete = false;
}

bool ReplyCollector::append(const QByteArray& piece)
{
    if (m_ready)
        return true;
    const qsizetype scanFrom = m_text.size();
    m_text += piece.left(cap - m_text.size());
    scan(scanFrom);
    if (m_text.size() >= cap)
        m_ready = true;
    return m_ready;
}

// Only the bytes from `from` on are new; everything before has been scanned already, so a reply that
// trickles in byte by byte costs no more than one that comes whole. The evaluation is settled at the byte
// after which no further byte can change it: the "&" that ends the result value, the ";" that ends the
// cookie, the end of the deciding line, the empty line ending the login reply's header block, or a NUL.
// A gateway that keeps the connection open after such a byte is therefore never waited for.
void ReplyCollector::scan(qsizetype from)
{
    for (qsizetype i = from; i < m_text.size(); ++i) {
        const char byte = m_text.at(i);
        if (byte == '\n' && i > 0 && m_text.at(i - 1) == '\r') {
            m_lineStart = i + 1; // the LF of a CR LF: the CR has ended the line already
            continue;
        }
        if (isLineEnd(byte) && i == m_lineStart)
            m_headerComplete = true;
        if (byte == '\0' || settles(i)) {
            // Cut where the decision fell, so the held text is the same however the reply was split.
            m_text.truncate(i + 1);
            m_ready = true;
            return;
        }
        if (isLineEnd(byte)) {
            m_lineStart = i + 1;
            m_decidingLine = false;
        }
    }
}

bool ReplyCollector::settles(qsizetype at)
{
    const char byte = m_text.at(at);
    const qsizetype lineLength = at - m_lineStart; // bytes of the line before this one
    const auto endsWith = [this, at](QByteArrayView word) {
        const qsizetype start = at + 1 - word.size();
        return start >= m_lineStart && QByteArrayView(m_text).sliced(start, word.size()) == word;
    };
    if (isLineEnd(byte))
        return m_decidingLine || (m_kind == Kind::Login && lineLength == 0);
    if (m_decidingLine)
        return byte == (m_kind == Kind::Login ? ';' : '&');
    // The first cookie line, or the first line holding "result=", is the one the evaluation takes.
    if (m_kind == Kind::Login)
        m_decidingLine = lineLength + 1 == cookiePrefix.size() && endsWith(cookiePrefix);
    else
        m_decidingLine = byte == '=' && endsWith(resultKey);
    return false;
}

} // namespace kovasim
