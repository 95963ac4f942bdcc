#pragma once

// kovasim-send as scripts and people run it: a real process, its status and what it wrote, and a real
// pseudo-terminal (script(1)) for a person typing at it. The gateway simulator of a test lives in the
// test's own process, so every wait here runs the test's event loop.

#include <functional>
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace commandrun {

constexpr int waitBoundMs = 20000;

struct Run
{
    int status = -1; // the exit status; -1 when it did not end normally
    int signal = 0;  // the signal that ended it, where one did
    QByteArray out;
    QByteArray err;
};

// At a terminal: wait until the output holds `awaited`, then type `typed`.
struct Exchange
{
    QByteArray awaited;
    QByteArray typed;
};

// Quoted for the shell that script(1) starts.
inline QString shellWords(const QStringList& words)
{
    QStringList quoted;
    for (const QString& word : words)
        quoted << QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                      QLatin1Char('\'');
    return quoted.join(QLatin1Char(' '));
}

// Runs the program to its end, bounded; `whileRunning` is called once it has started (to send it a
// signal at the right moment, say) and `prepare` before it starts (to set a child modifier).
inline Run runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                      const QProcessEnvironment& environment,
                      const std::function<void(QProcess&)>& prepare = {},
                      const std::function<void(QProcess&)>& whileRunning = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(waitBoundMs))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (whileRunning)
        whileRunning(process);
    // The simulator lives in this process: its events must run while the child waits for it.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, waitBoundMs))
        process.kill();
    process.waitForFinished(waitBoundMs);
    if (process.exitStatus() == QProcess::NormalExit)
        result.status = process.exitCode();
    else
        result.signal = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A person at a terminal: a real pseudo-terminal that script(1) puts between the test and the shell
// command. Each answer is typed only once its question is on the screen, as a person would; a line typed
// before the echo is off would show. Everything the terminal shows comes back as the output.
inline Run runAtTerminal(const QString& command, const QList<Exchange>& exchanges,
                         QProcessEnvironment environment)
{
    QProcess terminal;
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    terminal.setProcessEnvironment(environment);
    terminal.start(QStringLiteral("script"), {"--quiet", "--return", "--command", command, "/dev/null"});
    Run result;
    if (!terminal.waitForStarted(waitBoundMs))
        return result;
    qsizetype seen = 0;
    for (const Exchange& exchange : exchanges) {
        const bool asked = QTest::qWaitFor(
            [&] {
                result.out += terminal.readAllStandardOutput();
                return result.out.indexOf(exchange.awaited, seen) >= 0;
            },
            waitBoundMs);
        if (!asked)
            break;
        seen = result.out.indexOf(exchange.awaited, seen) + exchange.awaited.size();
        terminal.write(exchange.typed);
    }
    if (!QTest::qWaitFor([&] { return terminal.state() == QProcess::NotRunning; }, waitBoundMs))
        terminal.kill();
    terminal.waitForFinished(waitBoundMs);
    result.out += terminal.readAllStandardOutput();
    result.err = terminal.readAllStandardError();
    result.status = terminal.exitStatus() == QProcess::NormalExit ? terminal.exitCode() : -1;
    return result;
}

} // namespace commandrun

Q_DECLARE_METATYPE(commandrun::Exchange)
