// Start to the first shown window, and the memory held once the event loop idles, of kovasim-sms against
// the floor window (one label, one field, one TCP socket: what any window with text and a connection
// costs), with a bare Qt window beside them for reference; the three start in turns in the same run. Runs
// under the X server named by DISPLAY (an Xvfb of the bench's own): a top-level window is shown when the
// server maps it, which this client learns by watching the root window.
// Usage: bench-start [runs] [idle-ms] [program] [yardstick] [reference]

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

constexpr int mapBoundMs = 20000;
constexpr double startTarget = 1.10;
constexpr double memoryTarget = 1.20;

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

Sample startOnce(RootWatcher& watcher, const QString& program, char** environment, int idleMs)
{
    Sample sample;
    watcher.drain();
    const qint64 start = bench::nowNs();
    const bench::Child child = bench::spawn({program}, {false, false}, environment);
    if (child.pid < 0)
        return sample;
    qint64 mappedAt = 0;
    sample.mapped = watcher.awaitMap(start + qint64(mapBoundMs) * 1000000, &mappedAt);
    if (sample.mapped) {
        sample.startMs = bench::msBetween(start, mappedAt);
        bench::sleepMs(idleMs);
        sample.rssKiB = residentKiB(child.pid);
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    bench::sleepMs(50);
    return sample;
}

// One program's samples, kept under the name of the file it came from.
struct Contender
{
    QString name;
    QString path; // the copy that runs
    QList<double> startMs;
    QList<double> rssKiB;

    double start() const { return bench::median(startMs); }
    double memory() const { return bench::median(rssKiB); }
};

QString startAndMemory(const Contender& measured, const Contender& against)
{
    return QStringLiteral("start %1 (%2 ms against %3 ms), memory %4 (%5 KiB against %6 KiB)")
        .arg(measured.start() / against.start(), 0, 'f', 2)
        .arg(measured.start(), 0, 'f', 1)
        .arg(against.start(), 0, 'f', 1)
        .arg(measured.memory() / against.memory(), 0, 'f', 2)
        .arg(measured.memory(), 0, 'f', 0)
        .arg(against.memory(), 0, 'f', 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : 15;
    const int idleMs = arguments.size() > 2 ? arguments.at(2).toInt() : 500;
    // Any three programs can be compared the same way, to find where a difference comes from.
    const QStringList sources{arguments.value(3, QStringLiteral(KOVASIM_SMS_PATH)),
                              arguments.value(4, QStringLiteral(KOVASIM_FLOOR_WINDOW_PATH)),
                              arguments.value(5, QStringLiteral(KOVASIM_BARE_WINDOW_PATH))};

    RootWatcher watcher;
    if (!watcher.isReady()) {
        std::printf("cannot reach the X server at DISPLAY=%s\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    // Copies in a directory of their own: the program keeps its settings beside its executable.
    QTemporaryDir directory;
    if (!directory.isValid()) {
        std::printf("cannot make a temporary directory\n");
        return 1;
    }
    std::vector<Contender> contenders;
    for (const QString& source : sources) {
        const QString name = QFileInfo(source).fileName();
        const QString path = directory.filePath(QStringLiteral("%1-%2").arg(contenders.size()).arg(name));
        if (!QFile::copy(source, path)) {
            std::printf("cannot copy %s to a temporary directory\n", qPrintable(source));
            return 1;
        }
        contenders.push_back({name, path, {}, {}});
    }
    // All see the same environment: the X server, and a session bus address that leads nowhere, so the
    // credential store answers "unavailable" at once and nothing tries to launch a bus of its own.
    bench::Environment environment(
        {{"QT_QPA_PLATFORM", "xcb"},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovasim-bench-bus"}});

    const int count = int(contenders.size());
    for (int run = -1; run < runs; ++run) { // run -1 fills the page cache for all
        for (int turn = 0; turn < count; ++turn) {
            Contender& contender =
                contenders[size_t((run + 1 + turn) % count)]; // each run starts with another
            const Sample sample = startOnce(watcher, contender.path, environment.data(), idleMs);
            if (!sample.mapped) {
                std::printf("%s showed no window within %d ms\n", qPrintable(contender.name), mapBoundMs);
                return 1;
            }
            if (run < 0)
                continue;
            contender.startMs << sample.startMs;
            contender.rssKiB << sample.rssKiB;
        }
    }
    for (const Contender& contender : contenders)
        std::printf("%s: start to shown window %.1f ms, idle VmRSS after %d ms %.0f KiB (medians of %d)\n",
                    qPrintable(contender.name), contender.start(), idleMs, contender.memory(), runs);
    const Contender& program = contenders[0];
    const Contender& yardstick = contenders[1];
    const Contender& reference = contenders[2];
    const double startRatio = program.start() / yardstick.start();
    const double memoryRatio = program.memory() / yardstick.memory();
    bench::printFigure(QStringLiteral("3 start: %1 / %2").arg(program.name, yardstick.name), startRatio,
                       QStringLiteral("<= 1.10"), startRatio <= startTarget,
                       QStringLiteral("%1 ms vs %2 ms (medians of %3)")
                           .arg(program.start(), 0, 'f', 1)
                           .arg(yardstick.start(), 0, 'f', 1)
                           .arg(runs));
    bench::printFigure(QStringLiteral("3 idle memory: %1 / %2").arg(program.name, yardstick.name),
                       memoryRatio, QStringLiteral("<= 1.20"), memoryRatio <= memoryTarget,
                       QStringLiteral("VmRSS %1 KiB vs %2 KiB (medians of %3)")
                           .arg(program.memory(), 0, 'f', 0)
                           .arg(yardstick.memory(), 0, 'f', 0)
                           .arg(runs));
    bench::printReference(QStringLiteral("3 %1 / %2").arg(program.name, reference.name),
                          program.start() / reference.start(), startAndMemory(program, reference));
    bench::printReference(QStringLiteral("3 %1 / %2").arg(yardstick.name, reference.name),
                          yardstick.start() / reference.start(), startAndMemory(yardstick, reference));
    return 0;
}
