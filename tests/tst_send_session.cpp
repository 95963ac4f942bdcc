// The send session on its own, without a window: against each fault of the gateway simulator at each
// exchange, and against a scripted gateway that walks every order of the events that can reach a running
// send, up to a bound: connected, the reply in one or two pieces up to each point, the end of the
// connection, a reset, silence until the time limit, a refused connect, the owner going away. For each
// order: exactly one ended() (none once the owner has gone), the kind the step table gives, no request
// after the end, and nothing left running.
#include "GatewayFaults.h"
#include "GatewaySim.h"
#include "session/SendSession.h"
#include "TestAccounts.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

using namespace kovasim;
using Fault = GatewaySim::Fault;
using Kind = SendOutcome::Kind;

namespace {

constexpr int waitBoundMs = 15000;
// Short, so that the orders that wait for it take little time; each exchange still has plenty.
constexpr int timeLimitMs = 250;
using namespace testaccounts;

SendOrder order()
{
    return {QString::fromLatin1(login), QString::fromLatin1(password), QStringLiteral("0043650"),
            QStringLiteral("7654321"), QStringLiteral("Hallo")};
}

// What ended() said, once it has said it.
struct Ending
{
    QList<SendOutcome> outcomes;
    void listen(SendSession& session)
    {
        QObject::connect(&session, &SendSession::ended, &session,
                         [this](const SendOutcome& outcome) { outcomes.append(outcome); });
    }
};

bool nothingRuns(SendSession& session)
{
    return !session.isRunning() && !session.tick().isActive() && !session.connection().isConnected() &&
           !session.connection().isOpening();
}

// How the scripted gateway answers the exchange under test. The other exchanges get their whole reply and
// the end of the connection.
enum class Level { Nothing, Undecided, Whole }; // how much of the reply comes
enum class Close { End, Reset, Silence, OwnerGoes, Refused };

// The replies: in each, what comes before `undecided` decides nothing (a status line; a send reply cut
// inside its result line, where "result=0" would be a refusal if the reply ended there, and is not:
// "&" would have made it a sent SMS).
struct Reply
{
    QByteArray undecided;
    QByteArray rest;
};
const Reply replies[] = {
    {"HTTP/1.0 200 OK\r\n", "Set-cookie: SESSION42; Path=/\r\n\r\n<p>angemeldet</p>\r\n"},
    {"HTTP/1.0 302 Moved Temporarily\r\n", "Location: http://127.0.0.1/aic\r\n\r\n"},
    {"HTTP/1.0 200 OK\r\nContent-Length: 26\r\n\r\n<i>result=0", "&count=1</i>\r\n"},
};

// A gateway on loopback that runs one script: the exchange under test answered as the order says.
class ScriptedGateway : public QObject
{
public:
    struct Script
    {
        int exchange = 0; // 0 login, 1 confirmation, 2 send
        Level level = Level::Whole;
        int pieces = 1;
        Close close = Close::End;
    };

    explicit ScriptedGateway(const Script& script, std::function<void()> ownerGoes)
        : m_script(script), m_ownerGoes(std::move(ownerGoes))
    {
        m_server.listen(QHostAddress::LocalHost);
        m_port = m_server.serverPort();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
        // The connection of the exchange under test is refused: nobody listens any more.
        if (m_script.close == Close::Refused && m_script.exchange == 0)
            m_server.close();
    }

    quint16 port() const { return m_port; }
    int requests() const { return m_requests; }
    bool allClosed() const
    {
        for (const QPointer<QTcpSocket>& socket : m_sockets) {
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    }

private:
    void accept(QTcpSocket* socket)
    {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_sockets.append(socket);
        const int exchange = m_connections++;
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, exchange, received] {
            const bool before = received->contains("\r\n\r\n");
            *received += socket->readAll();
            if (before || !received->contains("\r\n\r\n"))
                return;
            ++m_requests;
            if (exchange == m_script.exchange)
                answerByScript(socket);
            else
                answerWhole(socket, exchange);
        });
    }

    void answerWhole(QTcpSocket* socket, int exchange)
    {
        const Reply& reply = replies[qBound(0, exchange, 2)];
        socket->write(reply.undecided + reply.rest);
        socket->disconnectFromHost();
        // The next one's connect is refused, where the order says so.
        if (m_script.close == Close::Refused && exchange + 1 == m_script.exchange)
            m_server.close();
    }

    void answerByScript(QTcpSocket* socket)
    {
        const Reply& reply = replies[m_script.exchange];
        const QByteArray bytes = m_script.level == Level::Nothing     ? QByteArray()
                                 : m_script.level == Level::Undecided ? reply.undecided
                                                                      : reply.undecided + reply.rest;
        const QPointer<QTcpSocket> guarded(socket);
        // The owner goes while the reply is on its way: before the session has read a byte of it.
        if (m_script.close == Close::OwnerGoes) {
            socket->write(bytes);
            socket->flush();
            m_ownerGoes();
            return;
        }
        if (m_script.pieces == 2 && bytes.size() > 1) {
            socket->write(bytes.left(bytes.size() / 2));
            socket->flush();
            QTimer::singleShot(10, this, [this, guarded, bytes] {
                if (!guarded)
                    return;
                guarded->write(bytes.mid(bytes.size() / 2));
                guarded->flush();
                QTimer::singleShot(10, this, [this, guarded] { closeByScript(guarded); });
            });
            return;
        }
        socket->write(bytes);
        socket->flush();
        QTimer::singleShot(10, this, [this, guarded] { closeByScript(guarded); });
    }

    void closeByScript(const QPointer<QTcpSocket>& socket)
    {
        switch (m_script.close) {
        case Close::End:
            if (socket)
                socket->disconnectFromHost();
            break;
        case Close::Reset:
#ifdef Q_OS_UNIX
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                const linger abortive{1, 0};
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                             sizeof abortive);
            }
#endif
            if (socket)
                socket->abort();
            break;
        case Close::OwnerGoes:
        case Close::Silence:
        case Close::Refused:
            break;
        }
    }

    Script m_script;
    std::function<void()> m_ownerGoes;
    QTcpServer m_server;
    quint16 m_port = 0;
    int m_connections = 0;
    int m_requests = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// The step table, for the exchange under test: what the send comes to. A login or confirmation that gets
// its whole reply, or whose connection ends, goes on to a sent SMS; silence there is the time limit, a
// failure before anything went out. A send reply decides by its result once it has come; before that,
// however it ends, nobody knows.
std::optional<Kind> expectedKind(const ScriptedGateway::Script& script)
{
    if (script.close == Close::OwnerGoes)
        return std::nullopt;
    if (script.close == Close::Refused)
        return Kind::Failed;
    if (script.exchange == 2)
        return script.level == Level::Whole ? Kind::Sent : Kind::Unknown;
    const bool decided =
        script.level == Level::Whole || (script.exchange == 1 && script.level != Level::Nothing);
    return decided || script.close != Close::Silence ? Kind::Sent : Kind::Failed;
}

// The requests the gateway sees: every exchange up to the one under test, the later ones only where the
// send goes on.
int expectedRequests(const ScriptedGateway::Script& script)
{
    if (script.close == Close::Refused)
        return script.exchange;
    const std::optional<Kind> kind = expectedKind(script);
    return kind == Kind::Sent && script.exchange < 2 ? 3 : script.exchange + 1;
}

Kind kindOf(kovasim::sim::Decision decision)
{
    switch (decision) {
    case kovasim::sim::Decision::Sent:
        return Kind::Sent;
    case kovasim::sim::Decision::Refused:
        return Kind::Refused;
    case kovasim::sim::Decision::Unknown:
        return Kind::Unknown;
    case kovasim::sim::Decision::Failed:
        break;
    }
    return Kind::Failed;
}

QString nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Sent:
        return QStringLiteral("Sent");
    case Kind::Refused:
        return QStringLiteral("Refused");
    case Kind::Unknown:
        return QStringLiteral("Unknown");
    case Kind::Failed:
        return QStringLiteral("Failed");
    }
    return QString();
}

} // namespace
Q_DECLARE_METATYPE(kovasim::sim::FaultCase)

class TestSendSession : public QObject
{
    Q_OBJECT
private slots:
    void faultOfTheGatewayAtEachExchange_data();
    void faultOfTheGatewayAtEachExchange();
    void everyOrderOfEventsEndsOnce();
    void tickKeepsTheRulesOfAOneShotTimer_data();
    void tickKeepsTheRulesOfAOneShotTimer();
};

void TestSendSession::faultOfTheGatewayAtEachExchange_data()
{
    QTest::addColumn<kovasim::sim::FaultCase>("fault");
    for (const kovasim::sim::FaultCase& fault : kovasim::sim::faultCases())
        QTest::newRow(qPrintable(fault.name())) << fault;
}

void TestSendSession::faultOfTheGatewayAtEachExchange()
{
    QFETCH(kovasim::sim::FaultCase, fault);
    GatewaySim sim;
    GatewaySim::Config config;
    config.accounts = {{login, password}};
    config.host = "127.0.0.1";
    config.oversizedBytes = 2 * 1024 * 1024;
    fault.applyTo(config);
    sim.setConfig(config);
    QVERIFY(sim.listen());
    SendSession session;
    session.setGateway(QStringLiteral("127.0.0.1"), sim.port());
    // Short where the gateway never answers; ample for a reply in 1-byte pieces.
    session.setTimeLimit(fault.row->fault == Fault::NeverAnswer ? 1000 : 20000);
    Ending ending;
    ending.listen(session);

    QVERIFY(session.start(order()));
    QTRY_COMPARE_WITH_TIMEOUT(ending.outcomes.size(), 1, waitBoundMs);
    QCOMPARE(nameOf(ending.outcomes.first().kind), nameOf(kindOf(fault.decision())));
    QTRY_VERIFY_WITH_TIMEOUT(nothingRuns(session), waitBoundMs);
    QCOMPARE(sim.messages().size(), fault.taken() ? 1 : 0);
    QCOMPARE(ending.outcomes.size(), 1);
}

// The orders: each exchange in turn departs from its normal answer; its reply comes up to a point
// (nothing, something that decides nothing, the whole reply) in one or two pieces, and then the
// connection ends, is reset, falls silent until the time limit, or the owner of the session goes away
// meanwhile; or the exchange's connect is refused.
void TestSendSession::everyOrderOfEventsEndsOnce()
{
    QList<ScriptedGateway::Script> scripts;
    for (int exchange = 0; exchange < 3; ++exchange) {
        scripts.append({exchange, Level::Nothing, 1, Close::Refused});
        for (const Level level : {Level::Nothing, Level::Undecided, Level::Whole})
            scripts.append({exchange, level, 1, Close::OwnerGoes});
        for (const Level level : {Level::Nothing, Level::Undecided, Level::Whole}) {
            for (int pieces = 1; pieces <= (level == Level::Nothing ? 1 : 2); ++pieces) {
                for (const Close close : {Close::End, Close::Reset, Close::Silence})
                    scripts.append({exchange, level, pieces, close});
            }
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (const ScriptedGateway::Script& script : scripts) {
        const QString name = QStringLiteral("exchange %1, level %2, %3 piece(s), close %4")
                                 .arg(script.exchange)
                                 .arg(int(script.level))
                                 .arg(script.pieces)
                                 .arg(int(script.close));
        auto owner = std::make_unique<QObject>();
        auto* session = new SendSession(owner.get());
        const QPointer<SendSession> alive(session);
        ScriptedGateway gateway(script, [&owner] { owner.reset(); });
        session->setGateway(QStringLiteral("127.0.0.1"), gateway.port());
        session->setTimeLimit(timeLimitMs);
        Ending ending;
        ending.listen(*session);
        QVERIFY2(session->start(order()), qPrintable(name));

        const std::optional<Kind> kind = expectedKind(script);
        if (!kind) {
            // The session goes with its owner: no outcome ever comes, and its connection is closed.
            QTRY_VERIFY2_WITH_TIMEOUT(!owner, qPrintable(name), waitBoundMs);
            QVERIFY2(!alive, qPrintable(name));
            QTRY_VERIFY2_WITH_TIMEOUT(gateway.allClosed(), qPrintable(name), waitBoundMs);
            QCOMPARE(ending.outcomes.size(), 0);
            QCOMPARE(gateway.requests(), script.exchange + 1);
            continue;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!ending.outcomes.isEmpty(), qPrintable(name), waitBoundMs);
        QVERIFY2(nameOf(ending.outcomes.first().kind) == nameOf(*kind),
                 qPrintable(name + QStringLiteral(": ") + nameOf(ending.outcomes.first().kind)));
        QTRY_VERIFY2_WITH_TIMEOUT(nothingRuns(*session) && gateway.allClosed(), qPrintable(name),
                                  waitBoundMs);
        // Nothing runs any more, so nothing more can reach the gateway or the owner.
        QVERIFY2(ending.outcomes.size() == 1, qPrintable(name));
        QVERIFY2(gateway.requests() == expectedRequests(script),
                 qPrintable(name + QStringLiteral(": %1 requests").arg(gateway.requests())));
    }
    qInfo("%d orders in %lld ms", int(scripts.size()), clock.elapsed());
}

void TestSendSession::tickKeepsTheRulesOfAOneShotTimer_data()
{
    QTest::addColumn<QString>("calls"); // s: start, x: stop, w: wait 3 ms without handling events
    QTest::addColumn<int>("ticks");
    QTest::newRow("one start") << "s" << 1;
    QTest::newRow("a start while started") << "ss" << 1;
    QTest::newRow("a start while started, after it ran out") << "sws" << 1;
    QTest::newRow("a stop before it runs out") << "sx" << 0;
    QTest::newRow("a stop after it ran out, before it was handled") << "swx" << 0;
    QTest::newRow("a stop, then a start") << "sxs" << 1;
    QTest::newRow("a stop alone") << "x" << 0;
}

// The session's tick: one tick per start, no earlier than 1 ms after it, never inside the call that
// started it; a start while started does not restart it; a stop drops a tick not yet handled.
void TestSendSession::tickKeepsTheRulesOfAOneShotTimer()
{
    QFETCH(QString, calls);
    QFETCH(int, ticks);
    OneShotTick tick;
    QSignalSpy spy(&tick, &OneShotTick::timeout);
    QElapsedTimer sinceFirstStart;
    for (const QChar call : calls) {
        if (call == QLatin1Char('s')) {
            if (!sinceFirstStart.isValid())
                sinceFirstStart.start();
            tick.start();
        } else if (call == QLatin1Char('x')) {
            tick.stop();
        } else {
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 3000000) {
            }
        }
        QCOMPARE(spy.size(), 0); // never inside a call
    }
    qint64 tickedAfterNs = -1;
    connect(&tick, &OneShotTick::timeout, this, [&] { tickedAfterNs = sinceFirstStart.nsecsElapsed(); });
    if (ticks > 0) {
        QVERIFY(spy.wait(1000));
        QVERIFY2(tickedAfterNs >= 1000000, qPrintable(QString::number(tickedAfterNs)));
    }
    QTest::qWait(20);
    QCOMPARE(spy.size(), ticks);
    QVERIFY(!tick.isActive());
}

QTEST_MAIN(TestSendSession)
#include "tst_send_session.moc"
