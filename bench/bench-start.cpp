// Start to the first shown window, and the memory held once the event loop idles, of kovasim-sms against
// a bare Qt window. Runs under the X server named by DISPLAY (an Xvfb of the bench's own): a top-level
// window is shown when the server maps it, which this client learns by watching the root window.
// Usage: bench-start [runs] [idle-ms] [program] [yardstick]

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

constexpr int MapBoundMs = 20000;
constexpr double StartTarget = 1.25;
constexpr double MemoryTarget = 1.15;

struct Sample
{
    bool mapped = false;
    double startMs = 0;
    double rssKiB = 0;
};

class RootWatcher
{
public:
    RootWatcher()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ready = true;
    }
    ~RootWatcher() { xcb_disconnect(m_connection); }
    RootWatcher(const RootWatcher&) = delete;
    RootWatcher& operator=(const RootWatcher&) = delete;

    bool isReady() const { return m_ready; }

    // True at the first map of a managed top-level window; pending events are dropped first by drain().
    bool awaitMap(qint64 deadlineNs, qint64* mappedAtNs)
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool topLevelMap = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                         reinterpret_cast<xcb_map_notify_event_t*>(event)->event == m_root &&
                                         !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (topLevelMap) {
                    *mappedAtNs = bench::nowNs();
                    return true;
                }
            }
            const qint64 left = deadlineNs - bench::nowNs();
            if (left <= 0 || xcb_connection_has_error(m_connection))
                return false;
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, int(left / 1000000) + 1);
        }
    }

    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ready = false;
};

double residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

void pause(int ms)
{
    timespec wait{ms / 1000, long(ms % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// Both programs see the same environment: the X server, and a session bus address that leads nowhere, so
// the credential store answers "unavailable" at once and nothing tries to launch a bus of its own.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("QT_QPA_PLATFORM=", 0) != 0 && variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            environment.push_back(variable);
    }
    environment.push_back("QT_QPA_PLATFORM=xcb");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kovasim-bench-bus");
    return environment;
}

Sample startOnce(RootWatcher& watcher, const QString& program, char** environment, int idleMs)
{
    Sample sample;
    watcher.drain();
    const qint64 start = bench::nowNs();
    const bench::Child child = bench::spawn({program}, false, environment);
    if (child.pid < 0)
        return sample;
    qint64 mappedAt = 0;
    sample.mapped = watcher.awaitMap(start + qint64(MapBoundMs) * 1000000, &mappedAt);
    if (sample.mapped) {
        sample.startMs = bench::msBetween(start, mappedAt);
        pause(idleMs);
        sample.rssKiB = residentKiB(child.pid);
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    close(child.out);
    pause(50);
    return sample;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : 15;
    const int idleMs = arguments.size() > 2 ? arguments.at(2).toInt() : 500;
    // Any two programs can be compared the same way, to find where a difference comes from.
    const QString programSource = arguments.value(3, QStringLiteral(KOVASIM_SMS_PATH));
    const QString bareSource = arguments.value(4, QStringLiteral(KOVASIM_BARE_WINDOW_PATH));

    RootWatcher watcher;
    if (!watcher.isReady()) {
        std::printf("cannot reach the X server at DISPLAY=%s\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    // Copies in a directory of their own: the program keeps Options.ini beside its executable.
    QTemporaryDir directory;
    const QString program = directory.filePath(QStringLiteral("kovasim-sms"));
    const QString bare = directory.filePath(QStringLiteral("bare-window"));
    if (!directory.isValid() || !QFile::copy(programSource, program) || !QFile::copy(bareSource, bare)) {
        std::printf("cannot copy the programs to a temporary directory\n");
        return 1;
    }
    std::vector<std::string> environmentStorage = childEnvironment();
    std::vector<char*> environment;
    for (std::string& variable : environmentStorage)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    QList<double> programStart, programMemory, bareStart, bareMemory;
    for (int run = -1; run < runs; ++run) { // run -1 fills the page cache for both
        for (int turn = 0; turn < 2; ++turn) {
            const bool programTurn = (turn == 0) == (run % 2 == 0);
            const Sample sample =
                startOnce(watcher, programTurn ? program : bare, environment.data(), idleMs);
            if (!sample.mapped) {
                std::printf("%s showed no window within %d ms\n",
                            qPrintable(QFileInfo(programTurn ? program : bare).fileName()), MapBoundMs);
                return 1;
            }
            if (run < 0)
                continue;
            (programTurn ? programStart : bareStart) << sample.startMs;
            (programTurn ? programMemory : bareMemory) << sample.rssKiB;
        }
    }
    const double startRatio = bench::median(programStart) / bench::median(bareStart);
    const double memoryRatio = bench::median(programMemory) / bench::median(bareMemory);
    const QByteArray programName = QFileInfo(programSource).fileName().toUtf8();
    const QByteArray bareName = QFileInfo(bareSource).fileName().toUtf8();
    std::printf("start to shown window: %s %.1f ms, %s %.1f ms; idle VmRSS after %d ms: %s %.0f KiB, "
                "%s %.0f KiB (medians of %d)\n",
                programName.constData(), bench::median(programStart), bareName.constData(),
                bench::median(bareStart), idleMs, programName.constData(), bench::median(programMemory),
                bareName.constData(), bench::median(bareMemory), runs);
    bench::printFigure(QStringLiteral("3 start: kovasim-sms / bare"), startRatio, QStringLiteral("<= 1.25"),
                       startRatio <= StartTarget,
                       QStringLiteral("%1 ms vs %2 ms (medians of %3)")
                           .arg(bench::median(programStart), 0, 'f', 1)
                           .arg(bench::median(bareStart), 0, 'f', 1)
                           .arg(runs));
    bench::printFigure(QStringLiteral("3 idle memory: kovasim-sms / bare"), memoryRatio,
                       QStringLiteral("<= 1.15"), memoryRatio <= MemoryTarget,
                       QStringLiteral("VmRSS %1 KiB vs %2 KiB (medians of %3)")
                           .arg(bench::median(programMemory), 0, 'f', 0)
                           .arg(bench::median(bareMemory), 0, 'f', 0)
                           .arg(runs));
    return 0;
}
