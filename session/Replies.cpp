#include "session/Replies.h"

#include <QByteArrayView>

namespace kovasim {

namespace {

constexpr QByteArrayView cookiePrefix("Set-cookie: ");
constexpr QByteArrayView resultKey("result=");

bool isLineEnd(char byte)
{
    return byte == '\r' || byte == '\n';
}

// Whether a complete line settles the evaluation of a reply of this kind.
bool decides(ReplyCollector::Kind kind, QByteArrayView line)
{
    switch (kind) {
    case ReplyCollector::Kind::Login:
        // The first cookie line decides; an empty line ends the header block in which it would stand.
        return line.isEmpty() || line.startsWith(cookiePrefix);
    case ReplyCollector::Kind::Send:
        return line.contains(resultKey);
    }
    return false;
}

} // namespace

// Calls visit(line) for each reply line, as views into the reply, until visit returns true. The searches
// walk the text once and copy nothing, so the cost per byte stays the same for any size of reply.
template <typename Visitor> void forEachLine(const QByteArray& reply, Visitor&& visit)
{
    const qsizetype nul = reply.indexOf('\0');
    const qsizetype end = nul < 0 ? reply.size() : nul;
    const char* text = reply.constData();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const char byte = text[i];
        if (!isLineEnd(byte))
            continue;
        if (visit(QByteArrayView(text + lineStart, i - lineStart)))
            return;
        if (byte == '\r' && i + 1 < end && text[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < end)
        visit(QByteArrayView(text + lineStart, end - lineStart));
}

QList<QByteArray> replyLines(const QByteArray& reply)
{
    QList<QByteArray> lines;
    forEachLine(reply, [&lines](QByteArrayView line) {
        lines.append(line.toByteArray());
        return false;
    });
    return lines;
}

std::optional<QByteArray> extractCookie(const QByteArray& reply)
{
    std::optional<QByteArray> cookie;
    forEachLine(reply, [&cookie](QByteArrayView line) {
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
    forEachLine(reply, [&value](QByteArrayView line) {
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
    m_ready = false;
}

bool ReplyCollector::append(const QByteArray& piece)
{
    if (m_ready)
        return true;
    const qsizetype scanFrom = m_text.size();
    m_text += piece.left(Cap - m_text.size());
    scanCompleteLines(scanFrom);
    if (m_text.size() >= Cap)
        m_ready = true;
    return m_ready;
}

// Only the bytes from `from` on are new; everything before has been scanned already, so a reply that
// trickles in byte by byte costs no more than one that comes whole.
void ReplyCollector::scanCompleteLines(qsizetype from)
{
    for (qsizetype i = from; i < m_text.size(); ++i) {
        const char byte = m_text.at(i);
        // Evaluation stops at the first NUL, so nothing after it can change the outcome.
        const bool endsText = byte == '\0';
        const bool closesCrLf = byte == '\n' && i > 0 && m_text.at(i - 1) == '\r';
        if (closesCrLf) {
            m_lineStart = i + 1;
            continue;
        }
        if (!endsText && !isLineEnd(byte))
            continue;
        const QByteArrayView line(m_text.constData() + m_lineStart, i - m_lineStart);
        m_lineStart = i + 1;
        if (endsText || decides(m_kind, line)) {
            // Cut where the decision fell, so the held text is the same however the reply was split.
            m_text.truncate(i + 1);
            m_ready = true;
            return;
        }
    }
}

} // namespace kovasim
