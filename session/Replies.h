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
// gateway's answer, and a body shorter than its Content-Length was cut off.
class ReplyCollector
{
public:
    enum class Kind { Login, Send };
    static constexpr qsizetype cap = 1024 * 1024;

    void reset(Kind kind);
    // Appends a piece; true once the evaluation can decide: the deciding line has settled, the body has
    // reached the length its header announced, or the cap is reached.
    bool append(const QByteArray& piece);
    // The gateway's answer arrived whole: its final header block has ended, and its body has the length
    // that block announced (any length where it announced none).
    bool isComplete() const;
    const QByteArray& text() const { return m_text; }

private:
    void scan(qsizetype from);
    bool settles(qsizetype at);
    void endLine(qsizetype at);
    bool bodyHasArrived(qsizetype end) const;

    Kind m_kind = Kind::Login;
    QByteArray m_text;
    qsizetype m_lineStart = 0;   // start of the line being scanned
    bool m_decidingLine = false; // that line is the cookie line or the result line
    bool m_ready = false;
    // The header block being read: which line of it comes next, and whether it is an interim answer.
    qsizetype m_headerLine = 0;
    bool m_interim = false;
    qint64 m_contentLength = -1; // as the final header block announces it; -1 when it does not
    qsizetype m_bodyStart = -1;  // where the body begins, once the final header block has ended
};

} // namespace kovasim
