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

bool isDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Header names match without regard to case (RFC 9110).
bool isContentLengthName(QByteArrayView name)
{
    return trimmedBlanks(name).compare("Content-Length", Qt::CaseInsensitive) == 0;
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
    *this = ReplyCollector();
    m_kind = kind;
}

bool ReplyCollector::append(const QByteArray& piece)
{
    if (m_ready)
        return true;
    const qsizetype scanFrom = m_text.size();
    m_text += piece.left(cap - m_text.size());
    scan(scanFrom);
    if (!m_ready && m_text.size() >= cap) {
        m_capReached = true;
        m_ready = true;
    }
    return m_ready;
}

ReplyCollector::Verdict ReplyCollector::sendVerdict() const
{
    // The gateway's answer as it stands: its result line has ended, or the reply is whole.
    if (m_settled || (m_contentLength >= 0 && bodyHasArrived(m_text.size())))
        return isSmsSent(m_text) ? Verdict::Sent : Verdict::Refused;
    if (m_resultValue >= 0) {
        // Cut inside the result line: what came may still have gone on as "0&", or can no longer.
        const QByteArrayView value = QByteArrayView(m_text).sliced(m_resultValue);
        return value.isEmpty() || value == QByteArrayView("0") ? Verdict::Unknown : Verdict::Refused;
    }
    if (m_capReached || m_bodyStart < 0 || m_contentLength >= 0)
        return Verdict::Unknown;
    // Its header block ended and no length can tell whether more was to come: an answer without a result
    // line, which is a refusal.
    return Verdict::Refused;
}

// The body up to `end` holds as many bytes as the header announced (any number when it announced none).
bool ReplyCollector::bodyHasArrived(qsizetype end) const
{
    return m_bodyStart >= 0 && end - m_bodyStart >= m_contentLength;
}

// Only the bytes from `from` on are new; everything before has been scanned already, so a reply that
// trickles in byte by byte costs no more than one that comes whole. The evaluation is settled at the byte
// after which no further byte can change it: the "&" that ends the result value, the ";" that ends the
// cookie, the end of the deciding line, the empty line ending the login reply's final header block, or a
// NUL. A gateway that keeps the connection open after such a byte is therefore never waited for.
void ReplyCollector::scan(qsizetype from)
{
    for (qsizetype i = from; i < m_text.size(); ++i) {
        const char byte = m_text.at(i);
        if (byte == '\n' && i > 0 && m_text.at(i - 1) == '\r') {
            m_lineStart = i + 1; // the LF of a CR LF: the CR has ended the line already
            if (m_bodyStart == i)
                m_bodyStart = i + 1;
        } else if (byte == '\0' || settles(i)) {
            // Cut where the decision fell, so the held text is the same however the reply was split.
            m_text.truncate(i + 1);
            m_settled = true;
            m_ready = true;
            return;
        } else if (isLineEnd(byte)) {
            endLine(i);
            m_lineStart = i + 1;
            m_decidingLine = false;
        }
        // The body has the length its header announced, whichever byte ends it: nothing after it belongs
        // to the reply.
        if (m_contentLength >= 0 && bodyHasArrived(i + 1)) {
            m_text.truncate(i + 1);
            m_ready = true;
            return;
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
        return m_decidingLine || (m_kind == Kind::Login && lineLength == 0 && m_bodyStart < 0 && !m_interim);
    if (m_decidingLine)
        return byte == (m_kind == Kind::Login ? ';' : '&');
    // The first cookie line, or the first line holding "result=", is the one the evaluation takes.
    if (m_kind == Kind::Login) {
        m_decidingLine = lineLength + 1 == cookiePrefix.size() && endsWith(cookiePrefix);
    } else if (byte == '=' && endsWith(resultKey)) {
        m_decidingLine = true;
        m_resultValue = at + 1;
    }
    return false;
}

// A line of the header part has ended at `at`: the status line of a block, a header line, or the empty
// line that ends a block. After an interim block ("HTTP/1.1 100 Continue") the next block begins.
void ReplyCollector::endLine(qsizetype at)
{
    if (m_bodyStart >= 0)
        return;
    const QByteArrayView line = QByteArrayView(m_text).sliced(m_lineStart, at - m_lineStart);
    if (line.isEmpty()) {
        if (m_interim) {
            m_interim = false;
            m_headerLine = 0;
            m_contentLength = -1;
            m_lengthsDisagree = false;
        } else {
            m_bodyStart = at + 1;
        }
        return;
    }
    if (m_headerLine++ == 0) {
        // "HTTP/1.1 1xx ...": the version, one blank, a status code of three digits beginning with 1.
        const qsizetype blank = line.indexOf(' ');
        const bool hasCode = line.startsWith("HTTP/") && blank > 0 && line.size() >= blank + 4 &&
                             isDigit(line.at(blank + 1)) && isDigit(line.at(blank + 2)) &&
                             isDigit(line.at(blank + 3));
        m_status = hasCode ? (line.at(blank + 1) - '0') * 100 + (line.at(blank + 2) - '0') * 10 +
                                 (line.at(blank + 3) - '0')
                           : 0;
        m_interim = m_status >= 100 && m_status < 200;
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon >= 0 && isContentLengthName(line.first(colon)))
        takeContentLength(trimmedBlanks(line.sliced(colon + 1)));
}

// One length is a length; a second one that says otherwise (or one that is no number) leaves the reply
// without any, as RFC 9112 asks a recipient to treat it.
void ReplyCollector::takeContentLength(QByteArrayView value)
{
    bool valid = !value.isEmpty() && value.size() <= 12;
    qint64 length = 0;
    for (const char c : value) {
        valid = valid && isDigit(c);
        length = length * 10 + (c - '0');
    }
    if (m_lengthsDisagree)
        return;
    if (!valid || (m_contentLength >= 0 && m_contentLength != length)) {
        m_lengthsDisagree = valid || m_contentLength >= 0;
        m_contentLength = -1;
        return;
    }
    m_contentLength = length;
}

} // namespace kovasim
