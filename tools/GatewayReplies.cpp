/*
 * Builds the login, confirmation and send replies as finished byte strings, and derives the
 * spoiled ones from those. The functions that cut a reply, measure it or add header lines keep no
 * state: they find their place by searching the bytes for the first line end, the first blank line
 * and the first "result=". The builders' layout is therefore a contract: a status line ended by CR
 * LF, one blank line after the headers, and a result value followed by "&" and later by a quote. A
 * reply without the mark that is searched for mostly comes back whole.
 */
#include "GatewayReplies.h"

namespace kovasim::sim {

namespace {

constexpr qsizetype garbageSize = 4096;

// Written by sendReply() and searched for by the cutting functions, so both sides stay in step.
const QByteArray resultName = QByteArrayLiteral("result=");
const QByteArray blankLine = QByteArrayLiteral("\r\n\r\n");

} // namespace

QByteArray loginReply(const QByteArray& cookie, const QByteArray& filler)
{
    QByteArray reply = QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n");
    // The test is for null, not for empty: an empty filler that is not null still adds its header
    // line.
    if (!filler.isNull())
        reply += "X-Filler: " + filler + "\r\n";
    // The status is 200 either way; a refused login shows only in the missing cookie line and the
    // page's text.
    if (!cookie.isEmpty())
        reply += "Set-cookie: " + cookie + "; Path=/\r\n";
    reply += "\r\n<html><head><title>Kovasim WebSMS</title></head>\r\n<body>\r\n";
    reply += cookie.isEmpty() ? "<p>Anmeldung fehlgeschlagen.</p>\r\n" : "<p>Sie sind angemeldet.</p>\r\n";
    reply += "</body></html>\r\n";
    return reply;
}

QByteArray confirmReply(const QByteArray& host, bool confirmed, const QByteArray& filler)
{
    QByteArray reply = QByteArrayLiteral("HTTP/1.0 302 Moved Temporarily\r\n");
    if (!filler.isNull())
        reply += "X-Filler: " + filler + "\r\n";
    reply += "Location: http://" + host;
    reply += confirmed ? "/aic?req=Shared.misc&form=../shared/main.jsp"
                       : "/aic?req=Login.misc&form=../login/singleLogin.jsp&success=false";
    // The Location line has no line end of its own: the first CR LF of the blank line ends it, the
    // second ends the headers. There is no body, so withLength() announces 0.
    return reply + blankLine;
}

QByteArray sendReply(SendResult result, const QByteArray& filler)
{
    // Indexed by the number of the SendResult, so the order must follow the enum, and a new result
    // needs its note here.
    static const char* const notes[] = {
        "Ihre SMS wurde versendet.",
        "Ihre SMS konnte nicht versendet werden.",
        "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich neu an.",
    };
    const int code = static_cast<int>(result);
    QByteArray reply = QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                         "<html><head><title>Kovasim WebSMS</title></head>\r\n<body>\r\n");
    if (!filler.isNull())
        reply += "<p>" + filler + "</p>\r\n";
    // The "&" after the number ends the value for cutPosition() and decisivePrefix(); the quote
    // after the count is where openEnded() stops.
    reply += "<form name=\"status\"><input type=\"hidden\" name=\"state\" value=\"" + resultName +
             QByteArray::number(code) + "&count=1\"></form>\r\n";
    reply += "<p>" + QByteArray(notes[code]) + "</p>\r\n</body></html>\r\n";
    return reply;
}

QByteArray interimAnswer()
{
    return QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n");
}

QByteArray headerOfAShortBody()
{
    return QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\n");
}

namespace {
// The reply with these header lines right after its status line.
QByteArray withHeaderLines(const QByteArray& reply, const QByteArray& lines)
{
    // The lines go in behind the status line's CR LF and must each bring their own.
    const qsizetype statusEnd = reply.indexOf("\r\n");
    return statusEnd < 0 ? reply : reply.left(statusEnd + 2) + lines + reply.mid(statusEnd + 2);
}

QByteArray contentLength(qsizetype length)
{
    return "Content-Length: " + QByteArray::number(length) + "\r\n";
}

qsizetype bodyLength(const QByteArray& reply)
{
    const qsizetype headEnd = reply.indexOf(blankLine);
    return headEnd < 0 ? 0 : reply.size() - headEnd - blankLine.size();
}

// Where cutInsideResult() cuts: before the "&" after the first "result=", or nowhere (-1).
qsizetype cutPosition(const QByteArray& reply)
{
    const qsizetype result = reply.indexOf(resultName);
    return result < 0 ? -1 : reply.indexOf('&', result);
}
} // namespace

QByteArray badGatewayAnswer()
{
    return withLength(QByteArrayLiteral("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n"
                                        "<html><body><h1>502 Bad Gateway</h1></body></html>\r\n"));
}

QByteArray withLength(const QByteArray& reply)
{
    return withHeaderLines(reply, contentLength(bodyLength(reply)));
}

QByteArray cutInsideResult(const QByteArray& reply)
{
    const qsizetype cut = cutPosition(reply);
    return cut < 0 ? reply : reply.left(cut);
}

QByteArray twoLengthsCutInsideResult(const QByteArray& reply)
{
    const qsizetype cut = cutPosition(reply);
    const qsizetype whole = bodyLength(reply);
    // Takes what lies behind the cut off the body: with a reply of 500 bytes, a body of 440 and
    // the cut at 400, 440 - 100 = 340.
    const qsizetype upToCut = cut < 0 ? whole : whole - (reply.size() - cut);
    // The new lines move the result further down, so the cut is searched for again in the longer
    // reply.
    return cutInsideResult(withHeaderLines(reply, contentLength(upToCut) + contentLength(whole)));
}

QByteArray withFillerHeader(const QByteArray& reply, const QByteArray& filler)
{
    return withHeaderLines(reply, "X-Filler: " + filler + "\r\n");
}

QByteArray fillerText(qsizetype size)
{
    const QByteArray pattern =
        QByteArrayLiteral("Kovasim WebSMS - Ihr Zugang zur Welt der Kurznachrichten. ");
    QByteArray filler;
    filler.reserve(size);
    // The last copy is shortened to fit: 100 bytes are the 58 of the pattern and 42 more.
    while (filler.size() < size)
        filler.append(pattern.left(size - filler.size()));
    return filler;
}

QByteArray garbageBlock()
{
    QByteArray block(garbageSize, Qt::Uninitialized);
    // A fixed start gives the same bytes each time. It must not be zero, which the shifts and XORs
    // below would leave at zero.
    quint32 state = 0x4B6F7661;
    for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    // Nothing a client could mistake for a cookie or a result.
    for (const QByteArray& word : {resultName, QByteArrayLiteral("Set-cookie: ")}) {
        // Neither word holds a "#", so a replacement cannot form a new match and the search comes
        // to an end.
        for (qsizetype at = block.indexOf(word); at >= 0; at = block.indexOf(word))
            block[at] = '#';
    }
    return block;
}

QByteArray openEnded(QByteArray reply)
{
    const qsizetype result = reply.indexOf(resultName);
    if (result >= 0)
        reply.truncate(reply.indexOf('"', result));
    // A confirmation ends with its blank line, so it loses all four bytes and stops inside its
    // header block.
    while (reply.endsWith('\n') || reply.endsWith('\r'))
        reply.chop(1);
    return reply;
}

QByteArray decisivePrefix(const QByteArray& reply)
{
    const qsizetype result = reply.indexOf(resultName);
    // The result is looked for first, since a send reply has a blank line too, far before its
    // decision. The + 1 keeps the "&", without which the value is not known to be over.
    if (result >= 0)
        return reply.left(reply.indexOf('&', result) + 1);
    const qsizetype headEnd = reply.indexOf(blankLine);
    return headEnd < 0 ? reply : reply.left(headEnd + blankLine.size());
}

} // namespace kovasim::sim
