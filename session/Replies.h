#pragma once

#include <optional>
#include <QByteArray>

namespace kovasim {

// The cookie of the first line starting with exactly "Set-cookie: ", up to its first ";" (empty without
// one); nullopt when no line is a cookie line.
std::optional<QByteArray> extractCookie(const QByteArray& reply);

// What follows the first "result=" of the first line holding it, up to the next "&"; empty otherwise.
QByteArray resultValue(const QByteArray& reply);
bool isSmsSent(const QByteArray& reply);

// Collects the pieces of one reply until no further byte could change its evaluation, so a reply that
// arrives in pieces is judged as a whole. Scans each byte once, however small the pieces. Knows as much of
// HTTP as telling a reply that ended early needs: an interim answer ("HTTP/1.1 100 Continue") is not the
// gateway's answer, a body shorter than its Content-Length was cut off, and a reply that announced no
// length (or two that disagree) is whole only where what decides it has ended.
class ReplyCollector
{
public:
    enum class Kind { Login, Send };
    // What a send reply says, read as far as it has come: Unknown when the bytes that could still follow
    // might make it "result=0&" (the gateway may have taken the SMS), or when the reply outgrew what is
    // read before it said anything.
    enum class Verdict { Sent, Refused, Unknown };
    static constexpr qsizetype cap = 1024 * 1024;

    void reset(Kind kind);
    // Appends a piece; true once the evaluation can decide: the deciding line has settled, the body has
    // reached the length its header announced, or the cap is reached.
    bool append(const QByteArray& piece);
    // For a send reply, at any point: what it says if nothing more of it comes. A result line that has
    // ended ("&", a line end, a NUL), or a body of its announced length, decides as the gateway's answer;
    // short of that, a result value that is nothing yet or "0" is Unknown, any other value Refused. A
    // reply without a result line is Unknown where it ended before its final header block, before its
    // announced length or at the cap, and Refused otherwise.
    Verdict sendVerdict() const;
    // The status code of the final header block's status line ("HTTP/1.0 502 ..."); 0 before it or
    // where it holds none.
    int status() const { return m_status; }
    const QByteArray& text() const { return m_text; }

private:
    void scan(qsizetype from);
    bool settles(qsizetype at);
    void endLine(qsizetype at);
    void takeContentLength(QByteArrayView value);
    bool bodyHasArrived(qsizetype end) const;

    Kind m_kind = Kind::Login;
    QByteArray m_text;
    qsizetype m_lineStart = 0;    // start of the line being scanned
    bool m_decidingLine = false;  // that line is the cookie line or the result line
    qsizetype m_resultValue = -1; // where the value after the first "result=" begins, once it has come
    bool m_settled = false;       // the deciding line has ended, or a NUL has ended the text
    bool m_capReached = false;
    bool m_ready = false;
    // The header block being read: which line of it comes next, and whether it is an interim answer.
    qsizetype m_headerLine = 0;
    bool m_interim = false;
    int m_status = 0;
    qint64 m_contentLength = -1;    // as the final header block announces it; -1 when it does not
    bool m_lengthsDisagree = false; // two Content-Length lines with different values: no length is known
    qsizetype m_bodyStart = -1;     // where the body begins, once the final header block has ended
};

} // namespace kovasim
