// The terminal on POSIX. The hidden read is OpenBSD's readpassphrase() as libbsd carries it, the code ssh
// asks with: it turns the echo off on the controlling terminal, and on a signal (Ctrl+C, Ctrl+Z, a hang-up)
// turns it on again before the signal takes its course, which a hand-written termios toggle easily misses.
#include "cli/Terminal.h"

#include <bsd/readpassphrase.h>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kovasim {

bool isTerminal(StandardStream stream)
{
    return isatty(stream == StandardStream::Input ? STDIN_FILENO : STDERR_FILENO) != 0;
}

BoundedLine readHiddenLine(const QString& prompt, qsizetype limitBytes)
{
    // Room for one byte more than the limit and the terminating NUL: a full buffer means the line was
    // longer (readpassphrase() drops the rest of it).
    std::vector<char> buffer(static_cast<size_t>(limitBytes) + 2, '\0');
    const QByteArray promptBytes = prompt.toUtf8();
    const char* line = readpassphrase(promptBytes.constData(), buffer.data(), buffer.size(), RPP_REQUIRE_TTY);
    if (line == nullptr)
        return {};
    const size_t length = std::strlen(line);
    if (length > static_cast<size_t>(limitBytes))
        return {BoundedLine::Outcome::TooLong, {}};
    const QByteArray bytes(line, static_cast<qsizetype>(length));
    if (!bytes.isValidUtf8())
        return {BoundedLine::Outcome::NotUtf8, {}};
    return {BoundedLine::Outcome::Read, QString::fromUtf8(bytes)};
}

QString endOfInputKeys()
{
    return QStringLiteral("Strg+D");
}

} // namespace kovasim
