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
// arrives in pieces is judged as a whole. Scans each byte once, however small the pieces.
class ReplyCollector
{
public:
    enum class Kind { Login, Send };
    static constexpr qsizetype cap = 1024 * 1024;

    void reset(Kind kind);
    // Appends a piece; true once the evaluation can decide (or the cap is reached).
    bool append(const QByteArray& piece);
    // The empty line that ends the header block has arrived: the gateway has answered, whatever follows.
    bool headerComplete() const { return m_headerComplete; }
    const QByteArray& text() const { return m_text; }

private:
    void scan(qsizetype from);
    bool settles(qsizetype at);

    Kind m_kind = Kind::Login;
    QByteArray m_text;
    qsizetype m_lineStart = 0;   // start of the line being scanned
    bool m_decidingLine = false; // that line is the cookie line or the result line
    bool m_ready = false;
    bool m_headerComplete = false;
};

} // namespace kovasim
