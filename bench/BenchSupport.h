#pragma once

// Shared by the benchmarks: medians, child processes started with the least overhead the system offers
// (with an environment of their own and input on stdin where asked), the gateway simulator as a separate
// process, and the one result line per figure (and per reference value) that scripts/bench gathers into
// its table.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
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

// This process's environment with some variables set anew, in the form a child process takes.
class Environment
{
public:
    explicit Environment(const std::vector<std::pair<std::string, std::string>>& changes)
    {
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            if (std::none_of(
                    changes.begin(), changes.end(),
                    [&](const std::pair<std::string, std::string>& change) { return change.first == name; }))
                m_variables.push_back(variable);
        }
        for (const auto& [name, value] : changes)
            m_variables.push_back(name + '=' + value);
        // Only now: a string's characters may move while the vector grows.
        for (std::string& variable : m_variables)
            m_pointers.push_back(variable.data());
        m_pointers.push_back(nullptr);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    char** data() { return m_pointers.data(); }

private:
    std::vector<std::string> m_variables;
    std::vector<char*> m_pointers;
};

// A child process with its stdout and stderr on pipes where asked (-1 where not).
struct Child
{
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Which of a child's outputs come back on a pipe; the others go to /dev/null. An output that is never read
// must not be a pipe: once the pipe is full, the child blocks.
struct Streams
{
    bool out = true;
    bool err = false;
};

// The child's stdin holds the input, or is /dev/null when there is none. The input is in the pipe before
// the child starts, so writing it can neither block on a child that does not read nor raise SIGPIPE from
// one that has ended; that limits it to what an empty pipe takes at once.
inline Child spawn(const QStringList& arguments, Streams streams, char** environment = environ,
                   const QByteArray& input = {})
{
    std::vector<std::string> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    const auto closeAll = [&] {
        for (const int descriptor : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (descriptor >= 0)
                close(descriptor);
    };
    if (input.size() > PIPE_BUF || (!input.isEmpty() && pipe2(inPipe, O_CLOEXEC) != 0) ||
        (streams.out && pipe2(outPipe, O_CLOEXEC) != 0) || (streams.err && pipe2(errPipe, O_CLOEXEC) != 0)) {
        closeAll();
        return {};
    }
    if (!input.isEmpty()) {
        const bool written = write(inPipe[1], input.constData(), size_t(input.size())) == input.size();
        close(inPipe[1]);
        inPipe[1] = -1;
        if (!written) {
            closeAll();
            return {};
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    for (const auto& [descriptor, pipeEnds] : {std::pair(1, outPipe), std::pair(2, errPipe)}) {
        if (pipeEnds[1] >= 0)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], descriptor);
        else
            posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_WRONLY, 0);
    }
    Child child;
    const int failed = posix_spawnp(&child.pid, argv.front(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        closeAll();
        return {};
    }
    child.out = std::exchange(outPipe[0], -1);
    child.err = std::exchange(errPipe[0], -1);
    closeAll();
    return child;
}

// Reads stdout and stderr (-1: none) until both end or until the deadline; false on the deadline or on
// an error.
inline bool readToEnd(int out, int err, qint64 deadlineNs, QByteArray* outData, QByteArray* errData)
{
    std::array<pollfd, 2> ends{{{out, POLLIN, 0}, {err, POLLIN, 0}}};
    const std::array<QByteArray*, 2> data{outData, errData};
    char buffer[65536];
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        const qint64 left = deadlineNs - nowNs();
        if (left <= 0)
            return false;
        if (poll(ends.data(), ends.size(), int(left / 1000000) + 1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (size_t end = 0; end < ends.size(); ++end) {
            if (ends[end].fd < 0 || ends[end].revents == 0)
                continue;
            const ssize_t count = read(ends[end].fd, buffer, sizeof buffer);
            if (count > 0)
                data[end]->append(buffer, count);
            else if (count == 0)
                ends[end].fd = -1; // poll passes over negative descriptors
            else if (errno != EINTR && errno != EAGAIN)
                return false;
        }
    }
    return true;
}

// What a program run to its end left behind.
struct Finished
{
    int exitCode = -1; // -1 when it did not end normally in time
    QByteArray out;
    QByteArray err; // empty unless kept
};

inline Finished runToEnd(const QStringList& arguments, int timeoutMs, bool keepStderr = false,
                         char** environment = environ, const QByteArray& input = {})
{
    Finished finished;
    const Child child = spawn(arguments, {true, keepStderr}, environment, input);
    if (child.pid < 0)
        return finished;
    const bool ended =
        readToEnd(child.out, child.err, nowNs() + qint64(timeoutMs) * 1000000, &finished.out, &finished.err);
    close(child.out);
    if (child.err >= 0)
        close(child.err);
    if (!ended)
        kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (ended && WIFEXITED(status))
        finished.exitCode = WEXITSTATUS(status);
    return finished;
}

// kovasim-gateway-sim as a process of its own, on a free port it reports on stderr. The accepted SMS it
// prints on stdout are not needed here.
class SimProcess
{
public:
    SimProcess(const QString& program, const QStringList& options)
    {
        m_child = spawn(QStringList{program, QStringLiteral("--port"), QStringLiteral("0")} + options,
                        {false, true});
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
        close(m_child.err);
        m_child = {};
    }

private:
    Child m_child;
    QByteArray m_log;
    quint16 m_port = 0;
};

} // namespace bench
