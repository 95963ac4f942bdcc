// Any bytes as a gateway reply. The reply functions keep their contracts on every input, the collector
// judges a reply that arrives in pieces exactly as one that arrives whole, and what it says of a send reply
// that ends where the bytes end is what the reply, framed as HTTP apart from the collector, says.
#include "FuzzSupport.h"
#include "ReplyInspection.h"
#include "session/Replies.h"

#include <QByteArrayView>
#include <QList>
#include <QRegularExpression>

#include <cstdint>
#include <optional>

using kovasim::ReplyCollector;
using kovasim::fuzz::require;

namespace {

bool holdsLineEndOrNul(const QByteArray& bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

// The cookie and the result as their contracts word them, read off replyLines, for the searches that walk
// the text on their own to be held against.
std::optional<QByteArray> cookieOfFirstCookieLine(const QList<QByteArray>& lines)
{
    const QByteArray prefix = QByteArrayLiteral("Set-cookie: ");
    for (const QByteArray& line : lines) {
        if (!line.startsWith(prefix))
            continue;
        const qsizetype semicolon = line.indexOf(';', prefix.size());
        return semicolon < 0 ? QByteArray() : line.mid(prefix.size(), semicolon - prefix.size());
    }
    return std::nullopt;
}

QByteArray resultOfFirstResultLine(const QList<QByteArray>& lines)
{
    const QByteArray key = QByteArrayLiteral("result=");
    for (const QByteArray& line : lines) {
        const qsizetype at = line.indexOf(key);
        if (at < 0)
            continue;
        const qsizetype ampersand = line.indexOf('&', at + key.size());
        return ampersand < 0 ? QByteArray() : line.mid(at + key.size(), ampersand - at - key.size());
    }
    return QByteArray();
}

void checkReplyFunctions(const QByteArray& reply)
{
    const QList<QByteArray> lines = kovasim::replyLines(reply);
    for (const QByteArray& line : lines)
        require(!holdsLineEndOrNul(line), "no reply line holds CR, LF or NUL");
    require(kovasim::extractCookie(reply) == cookieOfFirstCookieLine(lines),
            "the cookie is that of the first cookie line");
    require(kovasim::resultValue(reply) == resultOfFirstResultLine(lines),
            "the result is that of the first line holding \"result=\"");
    if (const std::optional<QByteArray> cookie = kovasim::extractCookie(reply))
        require(!cookie->contains(';') && !holdsLineEndOrNul(*cookie),
                "a cookie holds no ';', CR, LF or NUL");
    require(kovasim::isSmsSent(reply) == (kovasim::resultValue(reply) == QByteArrayView("0")),
            "isSmsSent is resultValue == \"0\"");
}

ReplyCollector fedWhole(ReplyCollector::Kind kind, const QByteArray& reply)
{
    ReplyCollector collector;
    collector.reset(kind);
    const bool decided = collector.append(reply);
    require(hasDecided(collector) == decided, "append reports the readiness");
    return collector;
}

// The piece sizes (1 to 16) are read from the reply's own bytes, the first byte giving the first size,
// so the fuzzer moves the split points as it changes the reply.
ReplyCollector fedInPieces(ReplyCollector::Kind kind, const QByteArray& reply)
{
    ReplyCollector collector;
    collector.reset(kind);
    require(!collector.append(QByteArray()), "an empty piece decides nothing");
    qsizetype sizeSource = 0;
    for (qsizetype at = 0; at < reply.size();) {
        const qsizetype size = 1 + static_cast<unsigned char>(reply.at(sizeSource++ % reply.size())) % 16;
        const bool wasReady = hasDecided(collector);
        const QByteArray textBefore = collector.text();
        const bool decided = collector.append(reply.mid(at, size));
        require(hasDecided(collector) == decided, "append reports the readiness");
        require(!wasReady || collector.text() == textBefore, "a ready collector takes no more bytes");
        at += size;
    }
    return collector;
}

bool isLineEnd(char byte)
{
    return byte == '\r' || byte == '\n';
}

// The reply as HTTP frames it, worked out line by line apart from the collector: which line ends the final
// header block (an interim "HTTP/1.1 1xx" block is followed by another), and where the body ends when that
// block announces its length.
struct FramedLine
{
    QByteArray text;
    bool complete = false;        // a line end follows
    bool endsFinalHeader = false; // the empty line after the last header block
};

struct Framed
{
    QList<FramedLine> lines;
    std::optional<qsizetype> end; // the byte after the announced body
    bool headerEnded = false;     // the final header block has ended
    bool lengthKnown = false;     // it announced one length, and only that one
};

bool isInterimStatus(const QByteArray& line)
{
    static const QRegularExpression interim(QStringLiteral("^HTTP/[^ ]* 1[0-9][0-9]"));
    return interim.match(QString::fromLatin1(line)).hasMatch();
}

// A Content-Length header: nullopt for another line, -1 for a value that is no length of up to 12 digits.
std::optional<qint64> contentLength(const QByteArray& line)
{
    static const QRegularExpression header(QStringLiteral("^[ \t]*content-length[ \t]*:(.*)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression value(QStringLiteral("^[ \t]*([0-9]{1,12})[ \t]*$"));
    const QRegularExpressionMatch named = header.match(QString::fromLatin1(line));
    if (!named.hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch digits = value.match(named.captured(1));
    return digits.hasMatch() ? digits.captured(1).toLongLong() : -1;
}

Framed framed(const QByteArray& reply)
{
    Framed result;
    const qsizetype nul = reply.indexOf('\0');
    const QByteArray text = nul < 0 ? reply : reply.left(nul);
    bool inHeader = true;
    bool interim = false;
    int blockLines = 0;
    qint64 length = -1;
    bool disagree = false; // two lengths that differ, or one that is no length beside one that is
    for (qsizetype start = 0; start < text.size();) {
        qsizetype stop = start;
        while (stop < text.size() && !isLineEnd(text.at(stop)))
            ++stop;
        FramedLine line{text.mid(start, stop - start), stop < text.size(), false};
        qsizetype next = stop + 1;
        if (stop + 1 < text.size() && text.at(stop) == '\r' && text.at(stop + 1) == '\n')
            ++next;
        if (inHeader && line.complete) {
            if (line.text.isEmpty()) {
                if (interim) {
                    interim = false;
                    blockLines = 0;
                    length = -1;
                    disagree = false;
                } else {
                    inHeader = false;
                    line.endsFinalHeader = true;
                    result.headerEnded = true;
                    result.lengthKnown = length >= 0;
                    if (length >= 0)
                        result.end = next + length;
                }
            } else if (blockLines++ == 0) {
                interim = isInterimStatus(line.text);
            } else if (const std::optional<qint64> announced = contentLength(line.text);
                       announced && !disagree) {
                if (*announced < 0 || (length >= 0 && length != *announced)) {
                    disagree = *announced >= 0 || length >= 0;
                    length = -1;
                } else {
                    length = *announced;
                }
            }
        }
        result.lines.append(line);
        start = next;
    }
    return result;
}

// Whether a line, complete or still open, already fixes the evaluation whatever follows.
bool decides(ReplyCollector::Kind kind, const FramedLine& line)
{
    if (kind == ReplyCollector::Kind::Send) {
        const qsizetype key = line.text.indexOf("result=");
        return key >= 0 && (line.complete || line.text.indexOf('&', key + 7) >= 0);
    }
    if (line.text.startsWith(QByteArrayView("Set-cookie: ")))
        return line.complete || line.text.indexOf(';', 12) >= 0;
    return line.endsFinalHeader;
}

// A collector that stopped early must have stopped at a decision or at the end of the announced body, and
// the evaluation of what it kept must be the evaluation of the reply as HTTP frames it; one that did not
// stop must have seen neither.
void checkJudgedAsWhole(ReplyCollector::Kind kind, const QByteArray& reply, ReplyCollector& collector)
{
    const QByteArray& text = collector.text();
    const QList<QByteArray> keptLines = kovasim::replyLines(text);
    const QList<QByteArray> allLines = kovasim::replyLines(reply);
    const Framed frame = framed(reply);
    if (!hasDecided(collector)) {
        require(text == reply, "a collector that is not ready holds every byte");
        require(!frame.end || *frame.end > reply.size(),
                "a body of its announced length makes the collector ready");
        for (const FramedLine& line : frame.lines)
            require(!decides(kind, line), "a deciding line makes the collector ready");
        return;
    }
    const QByteArray whole = frame.end ? reply.left(*frame.end) : reply;
    require(reply.startsWith(text), "the collector keeps a prefix of the reply");
    require(keptLines.size() <= allLines.size(), "the collector keeps no more lines than the reply has");
    for (qsizetype i = 0; i < keptLines.size(); ++i) {
        const bool last = i + 1 == keptLines.size();
        require(last ? allLines.at(i).startsWith(keptLines.at(i)) : allLines.at(i) == keptLines.at(i),
                "the kept lines are the reply's first lines, the last one maybe cut short");
    }
    if (kind == ReplyCollector::Kind::Send) {
        require(kovasim::resultValue(text) == kovasim::resultValue(whole), "the kept text gives the result");
        return;
    }
    const std::optional<QByteArray> keptCookie = kovasim::extractCookie(text);
    if (keptCookie)
        require(keptCookie == kovasim::extractCookie(whole), "the kept text gives the cookie");
    else
        require(!kovasim::extractCookie(whole) || (!keptLines.isEmpty() && keptLines.last().isEmpty()),
                "only the end of the final header block decides against a later cookie");
}

// What a send reply says if the connection ends where its bytes end: the first result line decides once
// its value has ended ("&", a line end, a NUL) or the reply has its announced length; short of that, a
// value that could still become "0&" leaves it unknown, and so does a reply without a result line that
// ended before its final header block or before its announced length.
ReplyCollector::Verdict expectedVerdict(const QByteArray& reply)
{
    using Verdict = ReplyCollector::Verdict;
    const Framed frame = framed(reply);
    const bool whole = frame.end && *frame.end <= reply.size();
    const QByteArray text = whole ? reply.left(*frame.end) : reply;
    const qsizetype nul = text.indexOf('\0');
    const Framed lines = framed(text);
    const QByteArray key = QByteArrayLiteral("result=");
    for (const FramedLine& line : lines.lines) {
        const qsizetype at = line.text.indexOf(key);
        if (at < 0)
            continue;
        const qsizetype ampersand = line.text.indexOf('&', at + key.size());
        if (ampersand >= 0)
            return line.text.mid(at + key.size(), ampersand - at - key.size()) == "0" ? Verdict::Sent
                                                                                      : Verdict::Refused;
        const QByteArray value = line.text.mid(at + key.size());
        if (line.complete || nul >= 0 || whole || (value != "" && value != "0"))
            return Verdict::Refused;
        return Verdict::Unknown;
    }
    if (nul >= 0 || whole)
        return Verdict::Refused;
    return !frame.headerEnded || frame.lengthKnown ? Verdict::Unknown : Verdict::Refused;
}

void checkCollector(ReplyCollector::Kind kind, const QByteArray& reply)
{
    ReplyCollector whole = fedWhole(kind, reply);
    ReplyCollector pieces = fedInPieces(kind, reply);
    const bool decided = hasDecided(whole);
    require(decided == hasDecided(pieces), "pieces reach the readiness of the whole reply");
    require(whole.text() == pieces.text(), "pieces leave the text of the whole reply");
    if (decided) {
        require(kovasim::extractCookie(whole.text()) == kovasim::extractCookie(pieces.text()),
                "pieces give the cookie of the whole reply");
        require(kovasim::isSmsSent(whole.text()) == kovasim::isSmsSent(pieces.text()),
                "pieces give the result of the whole reply");
    }
    if (kind == ReplyCollector::Kind::Send)
        require(whole.sendVerdict() == pieces.sendVerdict(), "pieces give the verdict of the whole reply");
    if (reply.size() < ReplyCollector::cap) {
        checkJudgedAsWhole(kind, reply, pieces);
        if (kind == ReplyCollector::Kind::Send)
            require(whole.sendVerdict() == expectedVerdict(reply),
                    "the verdict is what the reply says where it ends");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkReplyFunctions(reply);
    checkCollector(ReplyCollector::Kind::Login, reply);
    checkCollector(ReplyCollector::Kind::Send, reply);
    return 0;
}
