#pragma once

#include <QString>

namespace kovasim {

// Where a person sits at the other end of a standard stream: a terminal on POSIX, a console on Windows
// (where a redirection to NUL also counts as a character device, so isatty() is not enough).
enum class StandardStream { Input, Error };
bool isTerminal(StandardStream stream);

// One line of input read with a bound on its length.
struct BoundedLine
{
    enum class Outcome { Read, TooLong, NotUtf8, Failed };
    Outcome outcome = Outcome::Failed;
    QString text; // only with Read; empty when Enter (or the end of input) came first
};

// Shows the prompt on the terminal and reads one line from it without echoing what is typed; the
// terminal's settings come back however the read ends, Ctrl+C included. A line of more than limitBytes
// bytes is TooLong. Blocks until Enter: call it only where nothing else has to run meanwhile.
BoundedLine readHiddenLine(const QString& prompt, qsizetype limitBytes);

// How the end of typed input is given on this platform, for the prompts.
QString endOfInputKeys();

} // namespace kovasim
