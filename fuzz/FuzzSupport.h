#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace kovasim::fuzz {

// A broken invariant must end the run the way a crash does, so libFuzzer keeps the input.
inline void require(bool holds, const char* invariant)
{
    if (holds)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
}

// Hands out the input piece by piece; runs dry quietly, so any input is a valid one.
class InputReader
{
public:
    InputReader(const char* data, std::size_t size) : m_bytes(data, static_cast<qsizetype>(size)) {}

    bool atEnd() const { return m_position >= m_bytes.size(); }
    unsigned char byte() { return atEnd() ? 0 : static_cast<unsigned char>(m_bytes.at(m_position++)); }
    QByteArray take(qsizetype count)
    {
        const QByteArray piece = m_bytes.mid(m_position, count);
        m_position += piece.size();
        return piece;
    }
    QByteArray rest() { return take(m_bytes.size() - m_position); }

private:
    QByteArray m_bytes;
    qsizetype m_position = 0;
};

} // namespace kovasim::fuzz
