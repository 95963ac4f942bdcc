// Reaching the gateway: a name with two addresses where one never answers, failures of every address,
// and descriptors beyond what select() can watch. Runs inside tests/in-private-network.sh, whose network
// has the two-address name and drops the packets of one address on each of two ports.
#include "core/Detached.h"
#include "session/ConnectAttempt.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#endif

using kovasim::ConnectAttempt;
using kovasim::ConnectResult;

namespace {

#ifdef Q_OS_WIN
constexpr int connectionRefused = WSAECONNREFUSED;
#else
constexpr int connectionRefused = ECONNREFUSED;
#endif
// What the attempt reports when its time limit ran out before any address answered.
constexpr int timeLimitReached = -1;
constexpr int resultMarginMs = 10000;

// The port the name's first (::1) or second (127.0.0.1) address never answers on, 0 where the test's
// network does not have it.
quint16 silentPort(const char* variable)
{
    return quint16(qEnvironmentVariableIntValue(variable));
}

QString twoAddressName()
{
    return qEnvironmentVariable("KOVASIM_TEST_TWO_ADDRESS_NAME");
}

// Runs one attempt to its result, bounded by its own time limit and a margin.
std::optional<ConnectResult> attempt(const QString& host, quint16 port, int timeLimitMs)
{
    std::optional<ConnectResult> result;
    ConnectAttempt connect(host, port, timeLimitMs);
    QObject::connect(&connect, &ConnectAttempt::finished, &connect,
                     [&result](const ConnectResult& finished) { result = finished; });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, timeLimitMs + resultMarginMs))
        return std::nullopt;
    return result;
}

// Who the connected socket is connected to; the socket is closed with it.
QHostAddress peerOf(const ConnectResult& result)
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(result.descriptor))
        return {};
    return socket.peerAddress();
}

// A port on which nothing listens, at either address.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

enum class Listener { None, IPv6, IPv4 };
enum class Port { FirstSilent, SecondSilent, Free };

} // namespace
Q_DECLARE_METATYPE(Listener)
Q_DECLARE_METATYPE(Port)

class TestConnect : public QObject
{
    Q_OBJECT
private slots:
    void twoAddresses_data();
    void twoAddresses();
    void connectsWithDescriptorsBeyondTheSelectLimit();
    void answerOfTheThreadGoesToItsReceiverOnly_data();
    void answerOfTheThreadGoesToItsReceiverOnly();
};

void TestConnect::twoAddresses_data()
{
    // clang-format off
    QTest::addColumn<Port>("port");
    QTest::addColumn<Listener>("listener");
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<int>("error");    // 0: connected
    QTest::addColumn<QString>("peer"); // the address connected to
    // The first address (::1) never answers: the second is tried beside it, long before the time limit.
    QTest::newRow("first silent, second answers") << Port::FirstSilent << Listener::IPv4 << 3000 << 0 << "127.0.0.1";
    // The second address (127.0.0.1) never answers, but the first, tried first, does.
    QTest::newRow("first answers, second silent") << Port::SecondSilent << Listener::IPv6 << 3000 << 0 << "::1";
    QTest::newRow("first refused, second answers") << Port::Free << Listener::IPv4 << 3000 << 0 << "127.0.0.1";
    QTest::newRow("both refused") << Port::Free << Listener::None << 3000 << connectionRefused << "";
    // A refusal does not end the wait while another address may still answer; the time limit does.
    QTest::newRow("first silent, second refused") << Port::FirstSilent << Listener::None << 700 << timeLimitReached << "";
    // clang-format on
}

void TestConnect::twoAddresses()
{
    QFETCH(Port, port);
    QFETCH(Listener, listener);
    QFETCH(int, timeLimitMs);
    QFETCH(int, error);
    QFETCH(QString, peer);
    if (twoAddressName().isEmpty())
        QSKIP("needs the name with two addresses of tests/in-private-network.sh (root, nftables)");

    quint16 number = 0;
    switch (port) {
    case Port::FirstSilent:
        number = silentPort("KOVASIM_TEST_FIRST_SILENT_PORT");
        break;
    case Port::SecondSilent:
        number = silentPort("KOVASIM_TEST_SECOND_SILENT_PORT");
        break;
    case Port::Free:
        number = closedPort();
        break;
    }
    QVERIFY(number != 0);
    QTcpServer server;
    if (listener != Listener::None) {
        QVERIFY2(
            server.listen(listener == Listener::IPv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost,
                          number),
            qPrintable(server.errorString()));
    }

    const std::optional<ConnectResult> result = attempt(twoAddressName(), number, timeLimitMs);
    QVERIFY(result);
    if (error == 0) {
        QCOMPARE(result->stage, ConnectResult::Stage::Connected);
        QCOMPARE(peerOf(*result), QHostAddress(peer));
    } else {
        QCOMPARE(result->stage, ConnectResult::Stage::Connect);
        QCOMPARE(result->error, error);
        QCOMPARE(result->descriptor, qintptr(-1));
    }
}

// select() cannot watch a descriptor at or above FD_SETSIZE (its sets have no room for it); a program
// with many files open gets such descriptors for its sockets.
void TestConnect::connectsWithDescriptorsBeyondTheSelectLimit()
{
#ifdef Q_OS_WIN
    QSKIP("Windows sockets are handles, not small numbers");
#else
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlim_t wanted = FD_SETSIZE + 64;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        QSKIP("the hard limit of open files is below FD_SETSIZE here");
    const rlimit before = limit;
    limit.rlim_cur = std::max(limit.rlim_cur, wanted);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    // Every lower descriptor taken, so the attempt's socket gets one beyond FD_SETSIZE.
    std::vector<int> fillers;
    const auto release = qScopeGuard([&] {
        for (const int descriptor : fillers)
            ::close(descriptor);
        setrlimit(RLIMIT_NOFILE, &before);
    });
    for (int descriptor = 0; descriptor < FD_SETSIZE + 8;) {
        descriptor = ::open("/dev/null", O_RDONLY);
        QVERIFY(descriptor >= 0);
        fillers.push_back(descriptor);
    }
    ::close(fillers.back());
    fillers.pop_back();

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const std::optional<ConnectResult> result =
        attempt(QStringLiteral("127.0.0.1"), server.serverPort(), 3000);
    QVERIFY(result);
    QCOMPARE(result->stage, ConnectResult::Stage::Connected);
    QVERIFY2(result->descriptor >= FD_SETSIZE, qPrintable(QString::number(result->descriptor)));
    ::close(int(result->descriptor));
#endif
}

void TestConnect::answerOfTheThreadGoesToItsReceiverOnly_data()
{
    QTest::addColumn<bool>("receiverDeletedFirst");
    QTest::newRow("receiver there") << false;
    QTest::newRow("receiver deleted while the thread works") << true;
}

// The connect's thread hands its socket to the attempt, or closes it when the attempt is gone: the answer
// reaches the receiver once, or is released once, never both and never lost.
void TestConnect::answerOfTheThreadGoesToItsReceiverOnly()
{
    QFETCH(bool, receiverDeletedFirst);
    std::promise<void> goOn;
    std::shared_future<void> mayAnswer = goOn.get_future().share();
    std::atomic<int> discarded{0};
    int delivered = 0;
    auto receiver = std::make_unique<QObject>();
    kovasim::runDetached<int>(
        receiver.get(),
        [mayAnswer] {
            mayAnswer.wait();
            return 42;
        },
        [&delivered](const int& answer) { delivered += answer == 42 ? 1 : 100; },
        [&discarded](int& answer) { discarded += answer == 42 ? 1 : 100; });
    if (receiverDeletedFirst)
        receiver.reset();
    goOn.set_value();

    if (receiverDeletedFirst) {
        QTRY_COMPARE_WITH_TIMEOUT(discarded.load(), 1, resultMarginMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(delivered, 1, resultMarginMs);
        receiver.reset();
    }
    QCoreApplication::processEvents();
    QCOMPARE(delivered + discarded.load(), 1);
}

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"
