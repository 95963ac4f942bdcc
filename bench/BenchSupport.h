#pragma once

// Shared by the benchmarks: medians, child processes started with the least overhead the system offers,
// the gateway simulator as a separate process, and the one result line per figure (and per reference
// value) that scripts/bench gathers into its table.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

inline qint64 nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double msBetween(qint64 startNs, qint64 endNs)
{
    return double(endNs - startNs) / 1e6;
}

// Sleeps, never spins: a busy wait would take a core from the process being measured.
inline void sleepMs(int ms)
{
    timespec wait{ms / 1000, long(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// One line per figure, tab-separated: name, measured ratio, target, verdict, absolute values.
inline void printFigure(const QString& name, double ratio, const QString& target, bool pass,
                        const QString& absolute)
{
    std::printf("FIGURE\t%s\t%.3f\t%s\t%s\t%s\n", qPrintable(name), ratio, qPrintable(target),
                pass ? "PASS" : "MISS", qPrintable(absolute));
    std::fflush(stdout);
}

// A value shown beside the figures for reading them, with no target: name, ratio (NaN for none), absolute
// values.
inline void printReference(const QString& name, double ratio, const QString& absolute)
{
    const QByteArray shownRatio =
        std::isnan(ratio) ? QByteArrayLiteral("-") : QByteArray::number(ratio, 'f', 3);
    std::printf("REFERENCE\t%s\t%s\t%s\n", qPrintable(name), shownRatio.constData(), qPrintable(absolute));
    std::fflush(stdout);
}

// A child process with its stdout (and, when asked, stderr) on pipes; stdin is /dev/null.
struct Child
{
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

inline Child spawn(const QStringList& arguments, bool keepStderr, char** environment = environ)
{
    std::vector<std::string> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || (keepStderr && pipe2(errPipe, O_CLOEXEC) != 0))
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (keepStderr)
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    const int failed = posix_spawnp(&child.pid, argv.front(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (keepStderr)
        close(errPipe[1]);
    if (failed) {
        close(outPipe[0]);
        if (keepStderr)
            close(errPipe[0]);
        return {};
    }
    child.out = outPipe[0];
    child.err = errPipe[0];
    return child;
}

// Reads until end of file or until the deadline; false on the deadline.
inline bool readToEnd(int fd, qint64 deadlineNs, QByteArray* data)
{
    char buffer[65536];
    for (;;) {
        const qint64 left = deadlineNs - nowNs();
        if (left <= 0)
            return false;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, int(left / 1000000) + 1) < 0 && errno != EINTR)
            return false;
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count > 0)
            data->append(buffer, count);
        else if (errno != EINTR && errno != EAGAIN)
            return false;
    }
}

// Runs a program to its end and returns its stdout; exitCode is -1 when it did not end normally in time.
inline QByteArray runToEnd(const QStringList& arguments, int timeoutMs, int* exitCode)
{
    *exitCode = -1;
    const Child child = spawn(arguments, false);
    if (child.pid < 0)
        return {};
    QByteArray output;
    const bool ended = readToEnd(child.out, nowNs() + qint64(timeoutMs) * 1000000, &output);
    close(child.out);
    if (!ended)
        kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (ended && WIFEXITED(status))
        *exitCode = WEXITSTATUS(status);
    return output;
}

// kovasim-gateway-sim as a process of its own, on a free port it reports on stderr.
class SimProcess
{
public:
    SimProcess(const QString& program, const QStringList& options)
    {
        m_child = spawn(QStringList{program, QStringLiteral("--port"), QStringLiteral("0")} + options, true);
        if (m_child.pid < 0)
            return;
        const QByteArray marker = QByteArrayLiteral("listening on 127.0.0.1:");
        const qint64 deadline = nowNs() + qint64(10) * 1000000000;
        while (nowNs() < deadline) {
            const qsizetype at = m_log.indexOf(marker);
            if (at >= 0 && m_log.indexOf('\n', at) >= 0) {
                m_port = quint16(m_log.mid(at + marker.size()).split('\n').first().toUInt());
                break;
            }
            pollfd readable{m_child.err, POLLIN, 0};
            poll(&readable, 1, 100);
            char buffer[4096];
            const ssize_t count = read(m_child.err, buffer, sizeof buffer);
            if (count <= 0 && !(count < 0 && errno == EINTR))
                break;
            m_log.append(buffer, count);
        }
        fcntl(m_child.err, F_SETFL, O_NONBLOCK);
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    quint16 port() const { return m_port; }

    // Everything the simulator logged on stderr so far: rejections and refusals show up here.
    QByteArray log()
    {
        char buffer[4096];
        ssize_t count;
        while (m_child.err >= 0 && (count = read(m_child.err, buffer, sizeof buffer)) > 0)
            m_log.append(buffer, count);
        return m_log;
    }

    void stop()
    {
        if (m_child.pid < 0)
            return;
        log();
        kill(m_child.pid, SIGTERM);
        waitpid(m_child.pid, nullptr, 0);
        close(m_child.out);
        close(m_child.err);
        m_child = {};
    }

private:
    Child m_child;
    QByteArray m_log;
    quint16 m_port = 0;
};

} // namespace bench
