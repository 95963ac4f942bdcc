// A whole send through the window against the same three requests sent by curl, and the longest stall of
// the window's event loop while a send waits on a slow gateway or a failing name lookup. The window runs
// in this process (offscreen); the gateway simulator runs as a process of its own.

#include "BenchSupport.h"

#include "app/mainUnit.h"
#include "app/MessageBoxes.h"
#include "core/Barrier.h"
#include "session/Replies.h"
#include "session/Requests.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace kovasim;

namespace {

const QString GatewayHost = QStringLiteral("127.0.0.1");
const QString Login = QStringLiteral("06501234567");
const QString Password = QStringLiteral("geheim");
const QString SentText = QStringLiteral("SMS gesendet");
constexpr int SendBoundMs = 10000;
constexpr int LookupBoundMs = 60000;
constexpr double StallBudgetMs = 5;
constexpr double SpeedTarget = 3;

// The fields as the window sends them once the Send click has normalised the prefix.
RequestFields curlFields()
{
    RequestFields fields;
    fields.login = Login;
    fields.password = Password;
    fields.prefix = QStringLiteral("0043650");
    fields.number = QStringLiteral("7654321");
    fields.messageLines = QStringList{QStringLiteral("Hallo Welt"), QStringLiteral("50% mehr")};
    fields.host = GatewayHost.toLatin1();
    return fields;
}

void fillForm(TMainForm& form)
{
    form.findChild<QLineEdit*>(QStringLiteral("UN"))->setText(Login);
    form.findChild<QLineEdit*>(QStringLiteral("PW"))->setText(Password);
    form.findChild<QLineEdit*>(QStringLiteral("PreNr"))->setText(QStringLiteral("0650"));
    form.findChild<QLineEdit*>(QStringLiteral("ToNr"))->setText(QStringLiteral("7654321"));
    form.findChild<QTextEdit*>(QStringLiteral("Memo"))->setPlainText(QStringLiteral("Hallo Welt\n50% mehr"));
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
    int exitCode = -1;
    const QByteArray reply = bench::runToEnd(curlArguments(port, request), SendBoundMs, &exitCode);
    return exitCode == 0 ? reply : QByteArray();
}

// The three exchanges in three curl processes, the cookie of the first reply carried into the others.
// Returns the time taken, or a negative value when the gateway did not accept the SMS.
double curlSend(quint16 port)
{
    RequestFields fields = curlFields();
    const qint64 start = bench::nowNs();
    const std::optional<QByteArray> cookie = extractCookie(curlExchange(port, buildLoginRequest(fields)));
    if (!cookie || cookie->isEmpty())
        return -1;
    fields.cookie = *cookie;
    curlExchange(port, buildConfirmRequest(fields));
    const bool sent = isSmsSent(curlExchange(port, buildSendRequest(fields)));
    const qint64 end = bench::nowNs();
    return sent ? bench::msBetween(start, end) : -1;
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
    RequestFields fields = curlFields();
    fields.cookie = QByteArrayLiteral("KSIM1ABCDEF0123456789");
    for (const QByteArray& request :
         {buildLoginRequest(fields), buildConfirmRequest(fields), buildSendRequest(fields)}) {
        if (bytesCurlSends(request) != request)
            return false;
    }
    return true;
}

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

// Clicks Send and runs the event loop until a box of the program is up, then answers it with OK.
Outcome clickAndAwaitBox(TMainForm& form, int boundMs, Heartbeat* heartbeat = nullptr)
{
    Outcome outcome;
    QEventLoop loop;
    qint64 start = 0;
    const auto watch =
        QObject::connect(BoxNotifier::instance(), &BoxNotifier::boxShown, &loop, [&](QMessageBox* box) {
            const qint64 end = bench::nowNs();
            if (heartbeat)
                heartbeat->stop();
            outcome = {true, box->text(), bench::msBetween(start, end)};
            box->defaultButton()->click();
            loop.quit();
        });
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    if (heartbeat)
        heartbeat->start();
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

bool measureSendAgainstCurl(TMainForm& form, const QString& simPath, int runs)
{
    bench::SimProcess sim(simPath, {QStringLiteral("--host"), GatewayHost, QStringLiteral("--account"),
                                    Login + QLatin1Char(':') + Password});
    if (sim.port() == 0) {
        std::printf("cannot start %s\n", qPrintable(simPath));
        return false;
    }
    if (!curlSendsExactBytes()) {
        std::printf("curl does not put the request bytes on the wire unchanged\n");
        return false;
    }
    std::printf("curl puts the three requests on the wire byte for byte\n");
    form.setGateway(GatewayHost, sim.port());
    QList<double> program;
    QList<double> curl;
    for (int run = -1; run < runs; ++run) { // run -1 warms both sides up
        for (int side = 0; side < 2; ++side) {
            const bool programTurn = (side == 0) == (run % 2 == 0); // alternate which side goes first
            if (programTurn) {
                const Outcome outcome = clickAndAwaitBox(form, SendBoundMs);
                if (!outcome.shown || outcome.text != SentText) {
                    std::printf("the window's send ended in \"%s\"\n", qPrintable(outcome.text));
                    return false;
                }
                if (run >= 0)
                    program << outcome.ms;
            } else {
                const double ms = curlSend(sim.port());
                if (ms < 0) {
                    std::printf("curl's send was not accepted:\n%s\n", sim.log().constData());
                    return false;
                }
                if (run >= 0)
                    curl << ms;
            }
            settle(5);
        }
    }
    const QByteArray log = sim.log();
    if (log.contains("rejected") || log.contains("refused")) {
        std::printf("the simulator complained:\n%s\n", log.constData());
        return false;
    }
    const double programMs = bench::median(program);
    const double curlMs = bench::median(curl);
    const double speedup = curlMs / programMs;
    std::printf("send: program median %.2f ms (min %.2f), curl median %.2f ms (min %.2f), %d runs each\n",
                programMs, *std::min_element(program.begin(), program.end()), curlMs,
                *std::min_element(curl.begin(), curl.end()), runs);
    bench::printFigure(QStringLiteral("1 send: curl / program"), speedup, QStringLiteral(">= 3.0"),
                       speedup >= SpeedTarget,
                       QStringLiteral("program %1 ms, curl %2 ms (medians of %3)")
                           .arg(programMs, 0, 'f', 2)
                           .arg(curlMs, 0, 'f', 2)
                           .arg(runs));
    return true;
}

void reportStall(const QString& name, const Outcome& outcome, const Heartbeat& heartbeat, double idleMs)
{
    const double stallMs = heartbeat.stallMs();
    std::printf("%s: box \"%s\" after %.0f ms, longest stall %.2f ms, ending %.0f ms after the click\n",
                qPrintable(name),
                qPrintable(QString(outcome.text).replace(QLatin1Char('\n'), QLatin1Char(' '))), outcome.ms,
                stallMs, heartbeat.stallAtMs());
    bench::printFigure(QStringLiteral("2 stall: ") + name, stallMs / StallBudgetMs,
                       QStringLiteral("<= 1.0 (5 ms)"), outcome.shown && stallMs <= StallBudgetMs,
                       QStringLiteral("stall %1 ms, idle loop %2 ms, box after %3 ms%4")
                           .arg(stallMs, 0, 'f', 2)
                           .arg(idleMs, 0, 'f', 2)
                           .arg(outcome.ms, 0, 'f', 0)
                           .arg(outcome.shown ? QString() : QStringLiteral(", NO BOX")));
}

bool measureStalls(TMainForm& form, const QString& simPath)
{
    Heartbeat heartbeat;
    heartbeat.start();
    settle(1000);
    heartbeat.stop();
    const double idleMs = heartbeat.stallMs();
    std::printf("idle event loop: longest stall %.2f ms over 1 s\n", idleMs);

    bench::SimProcess slow(simPath, {QStringLiteral("--host"), GatewayHost, QStringLiteral("--account"),
                                     Login + QLatin1Char(':') + Password, QStringLiteral("--answer-delay"),
                                     QStringLiteral("2000")});
    if (slow.port() == 0)
        return false;
    form.setGateway(GatewayHost, slow.port());
    Outcome outcome = clickAndAwaitBox(form, 3 * SendBoundMs, &heartbeat);
    reportStall(QStringLiteral("gateway answering after 2 s"), outcome, heartbeat, idleMs);
    settle(5);

    // One name fails inside the resolver library at once; the other is asked of the system's resolver.
    for (const QString& host :
         {QStringLiteral("gateway..invalid"), QStringLiteral("kovasim-gateway.invalid")}) {
        form.setGateway(host, slow.port());
        outcome = clickAndAwaitBox(form, LookupBoundMs, &heartbeat);
        reportStall(QStringLiteral("lookup of %1").arg(host), outcome, heartbeat, idleMs);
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
    const int runs = arguments.size() > 1 ? arguments.at(1).toInt() : 30;
    const QString simPath = QStringLiteral(KOVASIM_GATEWAY_SIM_PATH);

    TMainForm form;
    form.setOptionsFile(QString()); // nothing here loads or saves options
    form.show();
    fillForm(form);
    settle(50);

    const bool measured =
        measureSendAgainstCurl(form, simPath, qMax(1, runs)) && measureStalls(form, simPath);
    form.endWithoutSave();
    return measured ? 0 : 1;
}
