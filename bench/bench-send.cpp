// A whole send through the window against the same three exchanges made by a floor client (the least a
// client can do: blocking POSIX sockets, no event loop) and by curl, with kovasim-send's whole run beside
// them; where the window's time goes, from timestamps of instrumented sends; and the longest stall of the
// window's event loop while a send waits on a slow gateway or a failing name lookup. The window runs in
// this process (offscreen); the gateway simulator and kovasim-send run as processes of their own.
// Usage: bench-send [runs] [--timeline]   (--timeline: also print the stamps of one instrumented send of
// each side)

#include "BenchSupport.h"
#include "SendTimeline.h"

#include "app/mainUnit.h"
#include "app/MessageBoxes.h"
#include "core/Barrier.h"
#include "session/Replies.h"
#include "session/Requests.h"
#include "settings/Options.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <array>
#include <cmath>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>

using namespace kovasim;
namespace timeline = bench::timeline;
using timeline::Mark;

namespace {

const QString gatewayHost = QStringLiteral("127.0.0.1");
const QString login = QStringLiteral("06501234567");
const QString password = QStringLiteral("geheim");
const QString sentText = QStringLiteral("SMS gesendet");
constexpr int sendBoundMs = 10000;
constexpr int lookupBoundMs = 60000;
constexpr double stallBudgetMs = 5;
constexpr double floorTarget = 1.3;
// The session timer's interval: the floor client pauses as long before each connection.
constexpr int tickMs = 1;

// What the requests are built from: the order as the window takes it once the Send click has normalised
// the prefix, and the cookie of the login reply.
struct RequestFields
{
    SendOrder order;
    QByteArray host;
    QByteArray cookie;
};

RequestFields sendFields()
{
    return {{login, password, QStringLiteral("0043650"), QStringLiteral("7654321"),
             QStringLiteral("Hallo Welt\n50% mehr")},
            gatewayHost.toLatin1(),
            {}};
}

void fillForm(TMainForm& form)
{
    form.findChild<QLineEdit*>(QStringLiteral("UN"))->setText(login);
    form.findChild<QLineEdit*>(QStringLiteral("PW"))->setText(password);
    form.findChild<QLineEdit*>(QStringLiteral("PreNr"))->setText(QStringLiteral("0650"));
    form.findChild<QLineEdit*>(QStringLiteral("ToNr"))->setText(QStringLiteral("7654321"));
    form.findChild<QTextEdit*>(QStringLiteral("Memo"))->setPlainText(QStringLiteral("Hallo Welt\n50% mehr"));
}

enum class Exchange { Login, Confirm, Send };

QByteArray requestFor(Exchange exchange, const RequestFields& fields)
{
    switch (exchange) {
    case Exchange::Login:
        return buildLoginRequest(fields.order, fields.host);
    case Exchange::Confirm:
        return buildConfirmRequest(fields.order, fields.host, fields.cookie);
    case Exchange::Send:
        return buildSendRequest(fields.order, fields.host, fields.cookie);
    }
    return {};
}

// curl's gopher scheme sends the percent-decoded selector followed by CR LF and nothing else, and writes
// the reply to stdout as it comes: the exact request bytes, with no HTTP layer of curl's own in between.
QStringList curlArguments(quint16 port, const QByteArray& request)
{
    Q_ASSERT(request.endsWith("\r\n"));
    const QByteArray selector = request.left(request.size() - 2).toPercentEncoding();
    return {QStringLiteral("curl"),
            QStringLiteral("--silent"),
            QStringLiteral("--path-as-is"),
            QStringLiteral("--max-time"),
            QStringLiteral("10"),
            QStringLiteral("gopher://127.0.0.1:%1/_").arg(port) + QString::fromLatin1(selector)};
}

QByteArray curlExchange(quint16 port, const QByteArray& request)
{
    const bench::Finished curl = bench::runToEnd(curlArguments(port, request), sendBoundMs);
    if (curl.exitCode != 0)
        std::printf("curl ended with status %d (-1: not in time, or it could not start)\n", curl.exitCode);
    return curl.exitCode == 0 ? curl.out : QByteArray();
}

// The three exchanges in three curl processes, the cookie of the first reply carried into the others.
// Returns the time taken, or a negative value when the gateway did not accept the SMS (and says why).
double curlSend(quint16 port)
{
    RequestFields fields = sendFields();
    const qint64 start = bench::nowNs();
    const QByteArray loginReply = curlExchange(port, buildLoginRequest(fields.order, fields.host));
    const std::optional<QByteArray> cookie = extractCookie(loginReply);
    if (!cookie || cookie->isEmpty()) {
        std::printf("curl's login reply holds no cookie: \"%s\"\n", loginReply.left(300).constData());
        return -1;
    }
    fields.cookie = *cookie;
    curlExchange(port, buildConfirmRequest(fields.order, fields.host, fields.cookie));
    const QByteArray sendReply =
        curlExchange(port, buildSendRequest(fields.order, fields.host, fields.cookie));
    const qint64 end = bench::nowNs();
    if (!isSmsSent(sendReply)) {
        std::printf("curl's send reply does not tell of a sent SMS: \"%s\"\n",
                    sendReply.left(300).constData());
        return -1;
    }
    return bench::msBetween(start, end);
}

// What curl puts on the wire, caught by a plain listener that answers with an empty reply.
QByteArray bytesCurlSends(const QByteArray& request)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return {};
    }
    QByteArray received;
    std::thread catcher([&] {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        const timeval patience{5, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buffer[65536];
        while (received.size() < request.size()) {
            const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, count);
        }
        const char reply[] = "HTTP/1.0 200 OK\r\n\r\n";
        send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
        close(connection);
    });
    curlExchange(ntohs(address.sin_port), request);
    catcher.join();
    close(listener);
    return received;
}

bool curlSendsExactBytes()
{
    RequestFields fields = sendFields();
    fields.cookie = QByteArrayLiteral("KSIM1ABCDEF0123456789");
    for (const Exchange exchange : {Exchange::Login, Exchange::Confirm, Exchange::Send}) {
        const QByteArray request = requestFor(exchange, fields);
        if (bytesCurlSends(request) != request)
            return false;
    }
    return true;
}

// A blocking connection to the simulator, every wait on it bounded; -1 when it cannot be made.
int floorConnect(quint16 port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    const timeval bound{sendBoundMs / 1000, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool floorSendAll(int descriptor, const QByteArray& bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t count =
            send(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += count;
    }
    return true;
}

// One exchange as the least a client can make it, ending where the window ends it: a pause of the session
// timer's interval, the connection, the request, and reads until the gateway closes or the bytes arrived
// that decide the evaluation (the window's own ReplyCollector tells, so both stop at the same byte); the
// confirmation reply only until its first bytes, as the window closes on them unread. nullopt when the
// connection fails or a read runs out of time.
std::optional<QByteArray> floorExchange(quint16 port, Exchange exchange, const RequestFields& fields)
{
    bench::sleepMs(tickMs);
    timeline::record(Mark::Tick);
    const int descriptor = floorConnect(port);
    if (descriptor < 0)
        return std::nullopt;
    const QByteArray request = requestFor(exchange, fields);
    timeline::record(Mark::Step, exchange == Exchange::Login     ? SendSession::LoginSent
                                 : exchange == Exchange::Confirm ? SendSession::ConfirmSent
                                                                 : SendSession::SmsSent);
    bool answered = floorSendAll(descriptor, request);
    ReplyCollector reply;
    reply.reset(exchange == Exchange::Send ? ReplyCollector::Kind::Send : ReplyCollector::Kind::Login);
    char buffer[65536];
    while (answered) {
        const ssize_t count = recv(descriptor, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
            continue;
        answered = count >= 0;
        if (count <= 0 || exchange == Exchange::Confirm || reply.append(QByteArray(buffer, count)))
            break;
    }
    close(descriptor);
    return answered ? std::optional<QByteArray>(reply.text()) : std::nullopt;
}

// The three exchanges on the floor client, each of its steps marked as the window's session marks them.
// Returns the time taken, or a negative value when the gateway did not accept the SMS.
double floorSend(quint16 port)
{
    RequestFields fields = sendFields();
    const qint64 start = bench::nowNs();
    timeline::record(Mark::Click);
    timeline::record(Mark::Step, SendSession::LoginPending);
    const std::optional<QByteArray> loginReply = floorExchange(port, Exchange::Login, fields);
    const std::optional<QByteArray> cookie = loginReply ? extractCookie(*loginReply) : std::nullopt;
    if (!cookie || cookie->isEmpty())
        return -1;
    fields.cookie = *cookie;
    timeline::record(Mark::Step, SendSession::ConfirmPending);
    if (!floorExchange(port, Exchange::Confirm, fields))
        return -1;
    timeline::record(Mark::Step, SendSession::SmsPending);
    const std::optional<QByteArray> sendReply = floorExchange(port, Exchange::Send, fields);
    const bool sent = sendReply && isSmsSent(*sendReply);
    const qint64 end = bench::nowNs();
    timeline::record(Mark::End);
    return sent ? bench::msBetween(start, end) : -1;
}

// kovasim-send as a script runs it, one process per send, against the same simulator: a copy of the
// program in a temporary folder beside an Options.ini of its own, so nothing of the user's is touched.
// The file holds the login alone before every send, so every send also saves a new recent recipient, as
// the first send to a number does; that save is part of what the program does.
class CommandSender
{
public:
    explicit CommandSender(quint16 port)
        : m_environment({{"KOVASIM_TEST_GATEWAY", "127.0.0.1:" + std::to_string(port)},
                         // The password comes on stdin: a credential store reached all the same fails at
                         // once rather than reading the user's.
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kovasim-bench-bus"},
                         // Where the per-user Options.ini would go, were the one beside the copy passed by.
                         {"XDG_CONFIG_HOME", m_folder.filePath(QStringLiteral("config")).toStdString()}})
    {
    }

    // Puts the copy in place and checks that its dry run shows the three requests of the other sides,
    // so all four send the same bytes; says why not.
    bool prepare()
    {
        if (!m_folder.isValid() || !QFile::copy(QStringLiteral(KOVASIM_SEND_PATH), program())) {
            std::printf("cannot copy %s into a temporary folder\n", KOVASIM_SEND_PATH);
            return false;
        }
        if (!resetOptions())
            return false;
        const bench::Finished dryRun = run(QStringList{QStringLiteral("--dry-run")} + sendArguments());
        RequestFields fields = sendFields();
        fields.order.password = QStringLiteral("***");
        fields.cookie = QByteArrayLiteral("***");
        const QByteArray requests = buildLoginRequest(fields.order, fields.host) +
                                    buildConfirmRequest(fields.order, fields.host, fields.cookie) +
                                    buildSendRequest(fields.order, fields.host, fields.cookie);
        // The summary comes first; the three requests close the output.
        if (dryRun.exitCode != 0 || !dryRun.out.endsWith(requests)) {
            report("dry run does not show the window's three requests", dryRun);
            return false;
        }
        return true;
    }

    // One send, from the start of the process to its end; negative when it did not end as sent with the
    // recipient saved beside it.
    double send()
    {
        if (!resetOptions())
            return -1;
        const qint64 start = bench::nowNs();
        const bench::Finished sent = run(sendArguments(), (password + QLatin1Char('\n')).toUtf8());
        const qint64 end = bench::nowNs();
        if (sent.exitCode != 0 || sent.out.trimmed() != sentText.toUtf8()) {
            report("send did not end as sent", sent);
            return -1;
        }
        const QStringList recipients = parseOptions(options()).recipients;
        if (recipients != QStringList{QStringLiteral("0043650 7654321")}) {
            std::printf("after a send by kovasim-send, its Options.ini lists \"%s\"\n",
                        qPrintable(recipients.join(QStringLiteral("\", \""))));
            return -1;
        }
        return bench::msBetween(start, end);
    }

    // A run with nothing to send (--version): the process's start and end alone, for reading the send's
    // time. Negative when it failed.
    double startAndEnd()
    {
        const qint64 start = bench::nowNs();
        const bench::Finished version = run({QStringLiteral("--version")});
        const qint64 end = bench::nowNs();
        if (version.exitCode != 0 || !version.out.startsWith("kovasim-send ")) {
            report("--version failed", version);
            return -1;
        }
        return bench::msBetween(start, end);
    }

private:
    QString program() const { return m_folder.filePath(QStringLiteral("kovasim-send")); }
    QString optionsPath() const { return m_folder.filePath(QStringLiteral("Options.ini")); }

    // The window's form as arguments, its text in one with the line break.
    static QStringList sendArguments()
    {
        return {QStringLiteral("--password-stdin"), QStringLiteral("--prefix"), QStringLiteral("0650"),
                QStringLiteral("7654321"), QStringLiteral("Hallo Welt\n50% mehr")};
    }

    bench::Finished run(const QStringList& arguments, const QByteArray& input = {})
    {
        return bench::runToEnd(QStringList{program()} + arguments, sendBoundMs, true, m_environment.data(),
                               input);
    }

    bool resetOptions()
    {
        QFile file(optionsPath());
        const QByteArray text = QByteArrayLiteral("[Userdata]\r\nUsername=06501234567\r\n");
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size())
            return true;
        std::printf("cannot write %s\n", qPrintable(optionsPath()));
        return false;
    }

    QByteArray options() const
    {
        QFile file(optionsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void report(const char* what, const bench::Finished& finished)
    {
        std::printf("kovasim-send's %s: exit status %d\nstdout:\n%s\nstderr:\n%s\n", what, finished.exitCode,
                    finished.out.constData(), finished.err.constData());
    }

    QTemporaryDir m_folder;
    bench::Environment m_environment;
};

// Ticks every millisecond and keeps the longest gap between two ticks.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_start = m_last = bench::nowNs();
        m_longestNs = 0;
        m_longestEndsNs = m_start;
        m_timer.start();
    }
    void stop()
    {
        if (!m_timer.isActive())
            return;
        tick();
        m_timer.stop();
    }
    // The longest gap beyond the heartbeat's own millisecond.
    double stallMs() const { return qMax(0.0, double(m_longestNs) / 1e6 - 1); }
    // Where the longest gap ended, from the start: tells which part of a send it fell in.
    double stallAtMs() const { return bench::msBetween(m_start, m_longestEndsNs); }

private:
    void tick()
    {
        const qint64 now = bench::nowNs();
        if (now - m_last > m_longestNs) {
            m_longestNs = now - m_last;
            m_longestEndsNs = now;
        }
        m_last = now;
    }
    QTimer m_timer;
    qint64 m_start = 0;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestEndsNs = 0;
};

struct Outcome
{
    bool shown = false;
    QString text;
    double ms = 0;
};

// Clicks Send and runs the event loop until a box of the program is up, then answers it with OK. The
// send ends when the box's own loop runs (BoxNotifier::boxShown), the moment the box is open for the user.
Outcome clickAndAwaitBox(TMainForm& form, int boundMs, Heartbeat* heartbeat = nullptr)
{
    Outcome outcome;
    QEventLoop loop;
    qint64 start = 0;
    const auto watch =
        QObject::connect(BoxNotifier::instance(), &BoxNotifier::boxShown, &loop, [&](QMessageBox* box) {
            const qint64 end = bench::nowNs();
            timeline::record(Mark::BoxOpen);
            if (heartbeat)
                heartbeat->stop();
            outcome = {true, box->text(), bench::msBetween(start, end)};
            box->defaultButton()->click();
            loop.quit();
        });
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    // The same SMS as the last one sent makes the window ask first. Each click ends the text in the next
    // letter of the alphabet, so it differs from the 25 clicks before it, whichever of them were sent, and
    // the bytes stay as many.
    static int clicks = 0;
    auto* message = form.findChild<QTextEdit*>(QStringLiteral("Memo"));
    message->setPlainText(message->toPlainText().chopped(1) + QChar(u'a' + clicks++ % 26));
    if (heartbeat)
        heartbeat->start();
    timeline::record(Mark::Click);
    start = bench::nowNs();
    form.findChild<QPushButton*>(QStringLiteral("SendBtn"))->click();
    loop.exec();
    QObject::disconnect(watch);
    if (heartbeat)
        heartbeat->stop();
    return outcome;
}

// Lets the event loop idle: deferred deletions and late notifications are handled outside the timings.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The simulator with the account the window and the other clients log in with; port 0 when it failed.
std::unique_ptr<bench::SimProcess> startSim(const QString& simPath, const QStringList& extraOptions = {})
{
    auto sim = std::make_unique<bench::SimProcess>(simPath, QStringList{QStringLiteral("--host"), gatewayHost,
                                                                        QStringLiteral("--account"),
                                                                        login + QLatin1Char(':') + password} +
                                                                extraOptions);
    if (sim->port() == 0)
        std::printf("cannot start %s\n", qPrintable(simPath));
    return sim;
}

bool simComplained(bench::SimProcess& sim)
{
    const QByteArray log = sim.log();
    if (!log.contains("rejected") && !log.contains("refused"))
        return false;
    std::printf("the simulator complained:\n%s\n", log.constData());
    return true;
}

QString medianAndMin(const QList<double>& values)
{
    return QStringLiteral("%1 ms (min %2)")
        .arg(bench::median(values), 0, 'f', 2)
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 2);
}

enum Side { WindowSide, FloorSide, CurlSide, CommandSide, sideCount };

// The window, the floor client, curl and kovasim-send in turns, each run starting with another of them.
bool measureSend(TMainForm& form, bench::SimProcess& sim, int runs)
{
    if (!curlSendsExactBytes()) {
        std::printf("curl does not put the request bytes on the wire unchanged\n");
        return false;
    }
    std::printf("curl puts the three requests on the wire byte for byte\n");
    CommandSender command(sim.port());
    if (!command.prepare())
        return false;
    std::printf("kovasim-send's dry run shows the same three requests\n");
    const std::array<const char*, sideCount> sideNames{"window's", "floor client's", "curl", "kovasim-send"};
    std::array<QList<double>, sideCount> times;
    QList<double> commandStarts;
    for (int run = -1; run < runs; ++run) { // run -1 warms every side up
        for (int turn = 0; turn < sideCount; ++turn) {
            const auto side = Side((run + 1 + turn) % sideCount);
            double ms = -1;
            if (side == WindowSide) {
                const Outcome outcome = clickAndAwaitBox(form, sendBoundMs);
                if (!outcome.shown || outcome.text != sentText) {
                    std::printf("the window's send ended in \"%s\"\n", qPrintable(outcome.text));
                    return false;
                }
                ms = outcome.ms;
            } else {
                ms = side == FloorSide  ? floorSend(sim.port())
                     : side == CurlSide ? curlSend(sim.port())
                                        : command.send();
                if (ms < 0) {
                    std::printf("the %s send was not accepted:\n%s\n", sideNames[side],
                                sim.log().constData());
                    return false;
                }
            }
            if (side == CommandSide) {
                const double startMs = command.startAndEnd();
                if (startMs < 0)
                    return false;
                if (run >= 0)
                    commandStarts << startMs;
            }
            if (run >= 0)
                times[side] << ms;
            settle(5);
        }
    }
    if (simComplained(sim))
        return false;
    const double windowMs = bench::median(times[WindowSide]);
    const double floorMs = bench::median(times[FloorSide]);
    const double curlMs = bench::median(times[CurlSide]);
    const double commandMs = bench::median(times[CommandSide]);
    const double commandStartMs = bench::median(commandStarts);
    std::printf("send: window %s, floor client %s, curl %s, kovasim-send %s; %d runs each\n",
                qPrintable(medianAndMin(times[WindowSide])), qPrintable(medianAndMin(times[FloorSide])),
                qPrintable(medianAndMin(times[CurlSide])), qPrintable(medianAndMin(times[CommandSide])),
                runs);
    std::printf("kovasim-send with nothing to send (--version), after each of its sends: %s, %.0f%% of its "
                "send\n",
                qPrintable(medianAndMin(commandStarts)), 100 * commandStartMs / commandMs);
    bench::printFigure(QStringLiteral("1 send: window / floor client"), windowMs / floorMs,
                       QStringLiteral("<= 1.30"), windowMs / floorMs <= floorTarget,
                       QStringLiteral("window %1 ms, floor %2 ms (medians of %3)")
                           .arg(windowMs, 0, 'f', 2)
                           .arg(floorMs, 0, 'f', 2)
                           .arg(runs));
    bench::printReference(
        QStringLiteral("1 send: curl / window"), curlMs / windowMs,
        QStringLiteral("curl %1 ms, window %2 ms").arg(curlMs, 0, 'f', 2).arg(windowMs, 0, 'f', 2));
    bench::printReference(QStringLiteral("1 send: curl / kovasim-send"), curlMs / commandMs,
                          QStringLiteral("curl %1 ms, kovasim-send %2 ms (its start and end alone, "
                                         "--version: %3 ms; medians of %4)")
                              .arg(curlMs, 0, 'f', 2)
                              .arg(commandMs, 0, 'f', 2)
                              .arg(commandStartMs, 0, 'f', 2)
                              .arg(runs));
    return true;
}

// Where one send's time goes, in ms, the three exchanges added up. Sub-phases follow their phase. The
// phases follow the order of the marks, not one design: the lookup and the connect may run on a worker
// thread or on the main thread, and the connection counts as made once the session has built its request
// on it (the "sent" step, which the floor client marks at the same point).
enum Phase {
    Total,
    ClickToStep,
    Ticks,
    TickCloses,
    Lookups,
    ThreadStarts,
    Resolves,
    Connects,
    ToConnectCalls,
    ConnectCalls,
    ConnectToRequest,
    Deliveries,
    Exchanges,
    ToWriteCalls,
    WriteCalls,
    Answers,
    Replies,
    ReplyToOutcome,
    SendReplyHandling,
    BoxBuilding,
    BoxShowing,
    BoxOpening,
    phaseCount
};

struct PhaseName
{
    const char* name;
    bool sub;
};

const std::array<PhaseName, phaseCount> phaseNames{{
    {"total, click to outcome", false},
    {"click to the first step (input checks)", false},
    {"ticks: step to tick (floor: 1 ms sleep)", false},
    {"the close, inside the wait", true},
    {"lookups: tick to getaddrinfo's return", false},
    {"lookup thread's start", true},
    {"getaddrinfo", true},
    {"connects: to the request built on it", false},
    {"to connect() (socket set-up)", true},
    {"connect()", true},
    {"connect()'s return to the request built", true},
    {"in these: a worker's result to main thread", true},
    {"request sent and answered: to reply noticed", false},
    {"to the send() call", true},
    {"send() (the simulator may answer inside)", true},
    {"send()'s return to the reply noticed", true},
    {"login, confirmation replies: to next step", false},
    {"send reply noticed to the outcome", false},
    {"read, evaluate, to the box's next mark", true},
    {"box building, to its first show", true},
    {"box's first show, to its show event", true},
    {"box's show event to its loop running", true},
}};

using Stamps = std::vector<timeline::Stamp>;

const char* markName(Mark mark)
{
    switch (mark) {
    case Mark::Click:
        return "click";
    case Mark::Step:
        return "step";
    case Mark::Tick:
        return "tick";
    case Mark::LookupBegin:
        return "getaddrinfo entered";
    case Mark::LookupEnd:
        return "getaddrinfo returned";
    case Mark::Delivered:
        return "worker's result delivered";
    case Mark::SocketOpened:
        return "socket()";
    case Mark::ConnectBegin:
        return "connect() entered";
    case Mark::ConnectEnd:
        return "connect() returned";
    case Mark::Writable:
        return "write notifier";
    case Mark::Readable:
        return "read notifier";
    case Mark::WriteCall:
        return "send() entered";
    case Mark::RequestWritten:
        return "send() returned";
    case Mark::ReplyRead:
        return "read bytes";
    case Mark::EndRead:
        return "read end of stream";
    case Mark::Closed:
        return "close()";
    case Mark::BoxBuilding:
        return "box: first child added";
    case Mark::BoxShowing:
        return "box: platform window made";
    case Mark::BoxShowEvent:
        return "box: show event";
    case Mark::BoxOpen:
        return "box: open (boxShown)";
    case Mark::End:
        return "outcome";
    }
    return "";
}

void printTimeline(const char* title, const Stamps& stamps)
{
    std::printf("timeline of one instrumented send, %s (ms from the first stamp):\n", title);
    for (const timeline::Stamp& stamp : stamps) {
        std::printf("  %8.3f  %s", bench::msBetween(stamps.front().ns, stamp.ns), markName(stamp.mark));
        if (stamp.detail >= 0)
            std::printf(" (%d)", stamp.detail);
        std::printf("\n");
    }
}

using PhaseTimes = std::array<double, phaseCount>;

// The first stamp of a mark in [from, to), or -1.
int findMark(const Stamps& stamps, Mark mark, int from, int to)
{
    for (int at = qMax(from, 0); at < to; ++at) {
        if (stamps[size_t(at)].mark == mark)
            return at;
    }
    return -1;
}

// The last stamp of a mark in [from, to), or -1.
int findLastMark(const Stamps& stamps, Mark mark, int from, int to)
{
    for (int at = to - 1; at >= qMax(from, 0); --at) {
        if (stamps[size_t(at)].mark == mark)
            return at;
    }
    return -1;
}

// Cuts the stamps of one send, the window's or the floor client's, into phases; nullopt when a mark that
// every send has is missing. Each exchange runs from its pending step to the next one; the last ends at
// the open box (window) or the outcome (floor). Marks that one side lacks (no lookup, no notifier, no box
// on the floor) count as zero; so do the box's marks that fall before the send reply (a box built ahead).
std::optional<PhaseTimes> phasesOf(const Stamps& stamps)
{
    PhaseTimes phases{};
    const int count = int(stamps.size());
    const auto ms = [&stamps](int from, int to) {
        return from < 0 || to < 0 ? 0.0 : bench::msBetween(stamps[size_t(from)].ns, stamps[size_t(to)].ns);
    };
    const auto stepsOf = [&stamps, count](std::initializer_list<int> wanted) {
        std::vector<int> found;
        for (int at = 0; at < count; ++at) {
            const timeline::Stamp& stamp = stamps[size_t(at)];
            if (stamp.mark == Mark::Step &&
                std::find(wanted.begin(), wanted.end(), stamp.detail) != wanted.end())
                found.push_back(at);
        }
        return found;
    };
    const std::vector<int> steps =
        stepsOf({SendSession::LoginPending, SendSession::ConfirmPending, SendSession::SmsPending});
    const std::vector<int> built =
        stepsOf({SendSession::LoginSent, SendSession::ConfirmSent, SendSession::SmsSent});
    const int click = findMark(stamps, Mark::Click, 0, count);
    int end = findMark(stamps, Mark::BoxOpen, 0, count);
    if (end < 0)
        end = findMark(stamps, Mark::End, 0, count);
    if (steps.size() != 3 || built.size() != 3 || click < 0 || end < 0)
        return std::nullopt;
    phases[Total] = ms(click, end);
    phases[ClickToStep] = ms(click, steps[0]);
    for (size_t exchange = 0; exchange < 3; ++exchange) {
        const int begin = steps[exchange];
        const int requestBuilt = built[exchange];
        const bool last = exchange == 2;
        const int limit = last ? end : steps[exchange + 1];
        const int tick = findMark(stamps, Mark::Tick, begin, requestBuilt);
        const int connectBegin = findMark(stamps, Mark::ConnectBegin, tick, requestBuilt);
        const int connectEnd = findMark(stamps, Mark::ConnectEnd, connectBegin, requestBuilt);
        const int written = findMark(stamps, Mark::RequestWritten, requestBuilt, limit);
        if (tick < 0 || connectEnd < 0 || written < 0 || requestBuilt > limit)
            return std::nullopt;
        phases[Ticks] += ms(begin, tick);
        phases[TickCloses] += ms(begin, findMark(stamps, Mark::Closed, begin, tick));
        const int lookupBegin = findMark(stamps, Mark::LookupBegin, tick, connectBegin);
        const int lookupEnd = findMark(stamps, Mark::LookupEnd, lookupBegin, connectBegin);
        const int looked = lookupEnd >= 0 ? lookupEnd : tick;
        phases[Lookups] += ms(tick, looked);
        phases[ThreadStarts] += ms(tick, lookupBegin);
        phases[Resolves] += ms(lookupBegin, lookupEnd);
        phases[Connects] += ms(looked, requestBuilt);
        phases[ToConnectCalls] += ms(looked, connectBegin);
        phases[ConnectCalls] += ms(connectBegin, connectEnd);
        phases[ConnectToRequest] += ms(connectEnd, requestBuilt);
        // A worker's result waits from its last mark on the worker (the lookup's or the connect's end).
        const int delivered = findLastMark(stamps, Mark::Delivered, tick, requestBuilt);
        if (delivered >= 0)
            phases[Deliveries] += ms(delivered > connectEnd ? connectEnd : looked, delivered);
        phases[Exchanges] += ms(requestBuilt, written);
        const int writeCall = findLastMark(stamps, Mark::WriteCall, requestBuilt, written);
        phases[ToWriteCalls] += ms(requestBuilt, writeCall);
        phases[WriteCalls] += ms(writeCall, written);
        int answer = findMark(stamps, Mark::Readable, written, limit);
        if (answer < 0)
            answer = findMark(stamps, Mark::ReplyRead, written, limit);
        if (answer < 0)
            return std::nullopt;
        phases[Exchanges] += ms(written, answer);
        phases[Answers] += ms(written, answer);
        if (!last) {
            phases[Replies] += ms(answer, limit);
            continue;
        }
        // The box's marks from the reply on; the first one found ends the reply's own handling.
        const int building = findMark(stamps, Mark::BoxBuilding, answer, end);
        const int showing = findMark(stamps, Mark::BoxShowing, answer, end);
        const int showEvent = findMark(stamps, Mark::BoxShowEvent, answer, end);
        int boxStart = end;
        for (const int mark : {showEvent, showing, building}) {
            if (mark >= 0)
                boxStart = mark;
        }
        phases[ReplyToOutcome] = ms(answer, end);
        phases[SendReplyHandling] = ms(answer, boxStart);
        phases[BoxBuilding] = ms(building, showing >= 0 ? showing : showEvent);
        phases[BoxShowing] = ms(showing, showEvent);
        phases[BoxOpening] = ms(showEvent, showEvent >= 0 ? end : -1);
    }
    return phases;
}

std::optional<PhaseTimes> instrumentedWindowSend(TMainForm& form, Stamps* kept)
{
    timeline::EventWatcher watcher(&form.sendSession().tick(), &form.sendSession().connection());
    qApp->installEventFilter(&watcher);
    timeline::start();
    const Outcome outcome = clickAndAwaitBox(form, sendBoundMs);
    const Stamps stamps = timeline::stop();
    qApp->removeEventFilter(&watcher);
    *kept = stamps;
    if (!outcome.shown || outcome.text != sentText)
        return std::nullopt;
    return phasesOf(stamps);
}

std::optional<PhaseTimes> instrumentedFloorSend(quint16 port, Stamps* kept)
{
    timeline::start();
    const double ms = floorSend(port);
    *kept = timeline::stop();
    return ms < 0 ? std::nullopt : phasesOf(*kept);
}

// The same sends as figure 1 makes them, with every step timestamped, in turns: the window, the floor
// client.
bool measureBreakdown(TMainForm& form, bench::SimProcess& sim, int runs, bool showTimelines)
{
    const std::array<const char*, 2> sideNames{"window", "floor client"};
    std::array<std::vector<PhaseTimes>, 2> sides;
    std::array<Stamps, 2> lastStamps;
    for (int run = -1; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (run + 1 + turn) % 2;
            Stamps& kept = lastStamps[size_t(side)];
            const std::optional<PhaseTimes> phases =
                side == 1 ? instrumentedFloorSend(sim.port(), &kept) : instrumentedWindowSend(form, &kept);
            if (!phases) {
                std::printf("an instrumented send of the %s failed or lacked a step\n",
                            sideNames[size_t(side)]);
                printTimeline(sideNames[size_t(side)], kept);
                return false;
            }
            if (run >= 0)
                sides[size_t(side)].push_back(*phases);
            settle(5);
        }
    }
    if (simComplained(sim))
        return false;
    if (showTimelines) {
        printTimeline(sideNames[0], lastStamps[0]);
        printTimeline(sideNames[1], lastStamps[1]);
    }
    const auto medianOf = [](const std::vector<PhaseTimes>& sends, Phase phase) {
        QList<double> values;
        for (const PhaseTimes& send : sends)
            values << send[phase];
        return bench::median(values);
    };
    std::printf("where the window's send goes (instrumented sends, medians of %d, ms, the three exchanges "
                "added up; each row is a median of its own, so rows need not add up):\n",
                runs);
    std::printf("  %-46s %8s %8s %8s\n", "", "window", "floor", "extra");
    for (int phase = 0; phase < phaseCount; ++phase) {
        const double windowMs = medianOf(sides[0], Phase(phase));
        const double floorMs = medianOf(sides[1], Phase(phase));
        const PhaseName& name = phaseNames[size_t(phase)];
        std::printf("  %s%-*s %8.3f %8.3f %+8.3f\n", name.sub ? "  " : "", name.sub ? 44 : 46, name.name,
                    windowMs, floorMs, windowMs - floorMs);
    }
    const auto extra = [&](Phase phase) { return medianOf(sides[0], phase) - medianOf(sides[1], phase); };
    bench::printReference(
        QStringLiteral("1 where the window's send goes"), std::nan(""),
        QStringLiteral("window's extra over the floor, of %1 ms: ticks %2, lookups %3, connects %4, "
                       "requests and answers %5, replies %6, send reply to open box %7 (ms, medians)")
            .arg(extra(Total), 0, 'f', 2)
            .arg(extra(Ticks), 0, 'f', 2)
            .arg(extra(Lookups), 0, 'f', 2)
            .arg(extra(Connects), 0, 'f', 2)
            .arg(extra(Exchanges), 0, 'f', 2)
            .arg(extra(Replies), 0, 'f', 2)
            .arg(extra(ReplyToOutcome), 0, 'f', 2));
    return true;
}

// A box other than the expected one (a question, another failure) means the figure measured another path.
void reportStall(const QString& name, const Outcome& outcome, const QString& expected,
                 const Heartbeat& heartbeat, double idleMs)
{
    const bool expectedBox = outcome.shown && outcome.text.contains(expected);
    const double stallMs = heartbeat.stallMs();
    std::printf("%s: box \"%s\" after %.0f ms, longest stall %.2f ms, ending %.0f ms after the click\n",
                qPrintable(name),
                qPrintable(QString(outcome.text).replace(QLatin1Char('\n'), QLatin1Char(' '))), outcome.ms,
                stallMs, heartbeat.stallAtMs());
    bench::printFigure(QStringLiteral("2 stall: ") + name, stallMs / stallBudgetMs,
                       QStringLiteral("<= 1.0 (5 ms)"), expectedBox && stallMs <= stallBudgetMs,
                       QStringLiteral("stall %1 ms, idle loop %2 ms, box after %3 ms%4")
                           .arg(stallMs, 0, 'f', 2)
                           .arg(idleMs, 0, 'f', 2)
                           .arg(outcome.ms, 0, 'f', 0)
                           .arg(!outcome.shown ? QStringLiteral(", NO BOX")
                                : expectedBox  ? QString()
                                               : QStringLiteral(", NOT THE EXPECTED BOX")));
}

bool measureStalls(TMainForm& form, const QString& simPath)
{
    Heartbeat heartbeat;
    heartbeat.start();
    settle(1000);
    heartbeat.stop();
    const double idleMs = heartbeat.stallMs();
    std::printf("idle event loop: longest stall %.2f ms over 1 s\n", idleMs);

    const std::unique_ptr<bench::SimProcess> slow =
        startSim(simPath, {QStringLiteral("--answer-delay"), QStringLiteral("2000")});
    if (slow->port() == 0)
        return false;
    form.setGateway(gatewayHost, slow->port());
    Outcome outcome = clickAndAwaitBox(form, 3 * sendBoundMs, &heartbeat);
    reportStall(QStringLiteral("gateway answering after 2 s"), outcome, QStringLiteral("SMS gesendet"),
                heartbeat, idleMs);
    settle(5);

    // One name fails inside the resolver library at once; the other is asked of the system's resolver.
    for (const QString& host :
         {QStringLiteral("gateway..invalid"), QStringLiteral("kovasim-gateway.invalid")}) {
        form.setGateway(host, slow->port());
        outcome = clickAndAwaitBox(form, lookupBoundMs, &heartbeat);
        reportStall(QStringLiteral("lookup of %1").arg(host), outcome,
                    QStringLiteral("Die Adresse des Gateways wurde nicht gefunden"), heartbeat, idleMs);
        settle(5);
    }
    return true;
}

QtMessageHandler standardMessageHandler = nullptr;

// The offscreen platform warns about every box it cannot size by hints; that says nothing here.
void quietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.contains(QLatin1String("propagateSizeHints")))
        standardMessageHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    standardMessageHandler = qInstallMessageHandler(quietOffscreenWarnings);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setProgramTitle(QStringLiteral("Kovasim-sms"));
    setFailureReporter(&showDefaultError);
    const QStringList arguments = QApplication::arguments();
    const int runs = qMax(1, arguments.size() > 1 ? arguments.at(1).toInt() : 30);
    const QString simPath = QStringLiteral(KOVASIM_GATEWAY_SIM_PATH);

    TMainForm form(OptionsLocation{}); // nothing here loads or saves options
    QObject::connect(&form.sendSession(), &SendSession::stepChanged, &form,
                     [](qint32 step) { timeline::record(Mark::Step, step); });
    form.show();
    fillForm(form);
    settle(50);

    bool measured = false;
    {
        const std::unique_ptr<bench::SimProcess> sim = startSim(simPath);
        if (sim->port() != 0) {
            form.setGateway(gatewayHost, sim->port());
            measured = measureSend(form, *sim, runs) &&
                       measureBreakdown(form, *sim, runs, arguments.contains(QStringLiteral("--timeline")));
        }
    }
    measured = measured && measureStalls(form, simPath);
    form.endWithoutSave();
    return measured ? 0 : 1;
}
