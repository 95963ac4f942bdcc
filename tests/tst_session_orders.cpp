#include "session/SendSession.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>

// The send session driven through every order of its connection's events by a connection that plays a
// script: each row is one order, so one can be run alone and none hides another; no socket, no gateway.
// The same orders over real sockets, as the kernel delivers them, are in tst_send_session.

using namespace kovasim;

namespace {

constexpr int waitBoundMs = 5000;
constexpr int timeLimitMs = 250;
const QByteArray cookie = "SESSION42";

SendOrder order()
{
    return {QStringLiteral("06501234567"), QStringLiteral("geheim"), QStringLiteral("0043650"),
            QStringLiteral("7654321"), QStringLiteral("Hallo")};
}

// A connection that does what the test says when it says it, and keeps the rules of a connection: events
// only while they can come, the disconnect event inside close(), nothing after a failure. It notes what
// the session did that no connection should see in a list of the test's, which outlives it.
class ScriptedConnection : public Connection
{
public:
    explicit ScriptedConnection(QStringList& brokenRules) : brokenRules(brokenRules) {}

    QList<QByteArray> requests;
    QStringList& brokenRules;

    void setGateway(const QString&, quint16) override {}
    void setProxy(const QString&, quint16) override {}
    void setTimeLimit(int milliseconds) override { m_timeLimitMs = milliseconds; }
    void open() override
    {
        if (m_connected || m_opening)
            return;
        if (m_inEvent > 0)
            brokenRules << QStringLiteral("opened inside the handler of an event");
        m_opening = true;
        m_limitRuns = true;
    }
    void close() override
    {
        if (!m_connected || m_closing)
            return;
        m_closing = true;
        deliver([this] { emit disconnected(); });
        m_closing = false;
        release();
    }
    bool isConnected() const override { return m_connected; }
    bool isOpening() const override { return m_opening; }
    std::optional<SocketFailure> sendText(const QByteArray& text) override
    {
        if (!m_connected)
            brokenRules << QStringLiteral("a request without a connection");
        requests << text;
        return std::nullopt;
    }
    QByteArray receiveAll() override { return std::exchange(m_waiting, QByteArray()); }
    qint64 bytesWaiting() const override { return m_waiting.size(); }
    void endTimeLimit() override { m_limitRuns = false; }

    // The script's events.
    void connectSucceeds()
    {
        m_opening = false;
        m_connected = true;
        deliver([this] { emit connected(); });
    }
    void connectFails()
    {
        release();
        deliver([this] { emit failed({QStringLiteral("Connection refused"), QStringLiteral("refused")}); });
    }
    void arrive(const QByteArray& piece)
    {
        m_waiting += piece;
        deliver([this] { emit dataArrived(); });
    }
    void end() { close(); }
    void reset()
    {
        release();
        deliver([this] {
            emit failed({QStringLiteral("Connection reset by peer"), QStringLiteral("reset")});
        });
    }
    // False where no time limit runs any more: the exchange was over before it.
    bool reachTimeLimit()
    {
        if (!m_limitRuns)
            return false;
        release();
        deliver([this] { emit failed({QStringLiteral("timeout"), QStringLiteral("time"), m_timeLimitMs}); });
        return true;
    }

private:
    void deliver(const std::function<void()>& emitIt)
    {
        ++m_inEvent;
        emitIt();
        --m_inEvent;
    }
    void release()
    {
        m_connected = m_opening = m_limitRuns = false;
        m_waiting.clear();
    }

    QByteArray m_waiting;
    int m_timeLimitMs = 0;
    int m_inEvent = 0;
    bool m_connected = false;
    bool m_opening = false;
    bool m_closing = false;
    bool m_limitRuns = false;
};

enum class Reply { Nothing, Part, Whole, Refusal };
enum class Then { End, Reset, TimeLimit, OwnerGoes, Nothing };

// What one exchange meets: the owner gone before its tick, its connect refused, or its reply up to a
// point, in one or two pieces, and then an event of the connection's (Nothing: the session closes it).
struct ExchangeScript
{
    bool ownerGoesFirst = false;
    bool connectFails = false;
    Reply reply = Reply::Whole;
    int pieces = 1;
    Then then = Then::Nothing;

    QString name() const
    {
        if (ownerGoesFirst)
            return QStringLiteral("owner gone before the tick");
        if (connectFails)
            return QStringLiteral("connect refused");
        static const char* const replies[] = {"nothing", "part", "whole", "refusal"};
        static const char* const thens[] = {"end", "reset", "time limit", "owner gone", ""};
        QString text = QString::fromLatin1(replies[int(reply)]);
        if (reply != Reply::Nothing)
            text += QStringLiteral(" in %1").arg(pieces);
        if (then != Then::Nothing)
            text += QStringLiteral(", ") + QLatin1String(thens[int(then)]);
        return text;
    }
};
using Script = QList<ExchangeScript>; // up to the exchange that ends the session

// The replies, each as the part that decides nothing and the rest. The session's decisions: a login reply
// is over with its header block, any byte of the confirmation's ends it, a send reply with its result line.
struct ReplyText
{
    QByteArray part;
    QByteArray rest;
};
const ReplyText replies[3] = {
    {"HTTP/1.0 200 OK\r\n", "Set-cookie: " + cookie + "; Path=/\r\n\r\n<p>angemeldet</p>\r\n"},
    {"HTTP/1.0 302 Moved", " Temporarily\r\nLocation: http://127.0.0.1/aic\r\n\r\n"},
    // No length, as most web servers answer: a reply cut before the "&" may still have been "result=0&".
    {"HTTP/1.0 200 OK\r\n\r\n<i>result=0", "&count=1</i>\r\n"},
};
const QByteArray refusal = "HTTP/1.0 200 OK\r\n\r\n<i>result=1&count=0</i>\r\n";

QList<QByteArray> piecesOf(int exchange, const ExchangeScript& script)
{
    const ReplyText& text = replies[exchange];
    const auto inTwo = [&](const QByteArray& whole, qsizetype at) {
        return script.pieces == 1 ? QList<QByteArray>{whole}
                                  : QList<QByteArray>{whole.left(at), whole.mid(at)};
    };
    switch (script.reply) {
    case Reply::Nothing:
        return {};
    case Reply::Part:
        return inTwo(text.part, text.part.size() / 2);
    case Reply::Whole:
        return inTwo(text.part + text.rest, text.part.size());
    case Reply::Refusal:
        return inTwo(refusal, refusal.indexOf('&'));
    }
    return {};
}

// The scripts of one exchange: those after which the send goes on, and those that end it here.
QList<ExchangeScript> scriptsOf(int exchange, bool goingOn)
{
    QList<ExchangeScript> scripts;
    const auto add = [&](Reply reply, int pieces, Then then) {
        scripts.append(ExchangeScript{false, false, reply, pieces, then});
    };
    if (!goingOn) {
        scripts.append(ExchangeScript{true});
        scripts.append(ExchangeScript{false, true});
    }
    if (exchange == 1) {
        // Any part of the confirmation's reply ends its connection, from the session's side.
        if (goingOn) {
            add(Reply::Nothing, 1, Then::End);
            add(Reply::Part, 1, Then::Nothing);
            add(Reply::Whole, 1, Then::Nothing);
        } else {
            for (Then then : {Then::Reset, Then::TimeLimit, Then::OwnerGoes})
                add(Reply::Nothing, 1, then);
        }
        return scripts;
    }
    const QList<Then> endings = goingOn ? QList<Then>{Then::End}
                                : exchange == 0
                                    ? QList<Then>{Then::Reset, Then::TimeLimit, Then::OwnerGoes}
                                    : QList<Then>{Then::End, Then::Reset, Then::TimeLimit, Then::OwnerGoes};
    for (Then then : endings) {
        add(Reply::Nothing, 1, then);
        for (int pieces : {1, 2})
            add(Reply::Part, pieces, then);
    }
    for (int pieces : {1, 2}) {
        if (exchange == 0 && goingOn) {
            add(Reply::Whole, pieces, Then::Nothing);
        } else if (exchange == 2) {
            // The send reply decides while the connection is still open: what the connection does next
            // changes nothing (its time limit ended with the decision).
            for (Reply reply : {Reply::Whole, Reply::Refusal}) {
                for (Then then : {Then::Nothing, Then::End, Then::Reset, Then::OwnerGoes})
                    add(reply, pieces, then);
            }
        }
    }
    return scripts;
}

bool ownerGoes(const ExchangeScript& script)
{
    return script.ownerGoesFirst || script.then == Then::OwnerGoes;
}

std::optional<SendOutcome::Kind> expectedKind(const Script& script)
{
    const ExchangeScript& last = script.last();
    if (ownerGoes(last))
        return std::nullopt;
    if (script.size() < 3 || last.connectFails)
        return SendOutcome::Kind::Failed;
    if (last.reply == Reply::Whole)
        return SendOutcome::Kind::Sent;
    if (last.reply == Reply::Refusal)
        return SendOutcome::Kind::Refused;
    return SendOutcome::Kind::Unknown;
}

// Runs the event loop until the condition holds; false when it did not within the bound.
bool waitUntil(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(waitBoundMs);
    QTimer wakeAtTheBound; // so that the wait below cannot outlast the bound
    wakeAtTheBound.start(waitBoundMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestSessionOrders : public QObject
{
    Q_OBJECT
private slots:
    void everyOrderEndsOnce_data();
    void everyOrderEndsOnce();
};

// Each exchange meets each of its scripts after every way the exchanges before it can go on; the send's
// after the ways that differ for it (the login reply with or without a cookie, the login's and the
// confirmation's connection ended by the gateway or by the session): each row waits for up to three real
// ticks of at least 1 ms, and the whole product would take 1.5 s.
void TestSessionOrders::everyOrderEndsOnce_data()
{
    QTest::addColumn<Script>("script");
    QSet<QString> added;
    const auto addRow = [&added](const Script& script) {
        QStringList names;
        const char* const exchanges[] = {"login", "confirm", "send"};
        for (qsizetype i = 0; i < script.size(); ++i)
            names << QLatin1String(exchanges[i]) + QLatin1Char(' ') + script[i].name();
        const QString name = names.join(QStringLiteral("; "));
        if (!added.contains(name))
            QTest::newRow(qPrintable(name)) << script;
        added.insert(name);
    };
    const QList<ExchangeScript> logins = scriptsOf(0, true);
    const QList<ExchangeScript> confirmations = scriptsOf(1, true);
    const ExchangeScript sent{false, false, Reply::Whole, 1, Then::Nothing};
    for (const ExchangeScript& login : scriptsOf(0, false))
        addRow({login});
    for (const ExchangeScript& login : logins) {
        for (const ExchangeScript& confirmation : scriptsOf(1, false))
            addRow({login, confirmation});
        for (const ExchangeScript& confirmation : confirmations)
            addRow({login, confirmation, sent});
    }
    const auto handsOnBy = [](const QList<ExchangeScript>& scripts, Reply reply, Then then) {
        return *std::find_if(scripts.begin(), scripts.end(),
                             [&](const ExchangeScript& s) { return s.reply == reply && s.then == then; });
    };
    for (const ExchangeScript& login :
         {handsOnBy(logins, Reply::Nothing, Then::End), handsOnBy(logins, Reply::Whole, Then::Nothing)}) {
        for (const ExchangeScript& confirmation : {handsOnBy(confirmations, Reply::Nothing, Then::End),
                                                   handsOnBy(confirmations, Reply::Part, Then::Nothing)}) {
            for (const ExchangeScript& send : scriptsOf(2, false))
                addRow({login, confirmation, send});
        }
    }
}

void TestSessionOrders::everyOrderEndsOnce()
{
    QFETCH(Script, script);
    auto owner = std::make_unique<QObject>();
    QStringList brokenRules;
    auto* connection = new ScriptedConnection(brokenRules);
    const QPointer<ScriptedConnection> connectionAlive(connection);
    auto* session = new SendSession(std::unique_ptr<Connection>(connection), owner.get());
    const QPointer<SendSession> alive(session);
    session->setGateway(QStringLiteral("127.0.0.1"), 80);
    session->setTimeLimit(timeLimitMs);
    QList<SendOutcome> outcomes;
    connect(session, &SendSession::ended, this, [&](const SendOutcome& outcome) { outcomes << outcome; });

    QVERIFY(session->start(order()));
    QVERIFY(!connection->isOpening()); // never inside the start call
    const QByteArray host = "127.0.0.1";
    bool loginGaveCookie = false;
    for (int exchange = 0; exchange < script.size(); ++exchange) {
        const ExchangeScript& step = script[exchange];
        if (step.ownerGoesFirst) {
            owner.reset();
            break;
        }
        QVERIFY(waitUntil([&] { return connection->isOpening(); }));
        // Send pressed again while the send runs changes nothing.
        QVERIFY(!session->start(order()));
        if (step.connectFails) {
            connection->connectFails();
            break;
        }
        connection->connectSucceeds();
        QCOMPARE(connection->requests.size(), exchange + 1);
        const QByteArray sessionCookie = loginGaveCookie ? cookie : QByteArray();
        const QByteArray expected = exchange == 0   ? buildLoginRequest(order(), host)
                                    : exchange == 1 ? buildConfirmRequest(order(), host, sessionCookie)
                                                    : buildSendRequest(order(), host, sessionCookie);
        QCOMPARE(connection->requests.last(), expected);
        for (const QByteArray& piece : piecesOf(exchange, step)) {
            QVERIFY2(connection->isConnected(), "the session closed the connection before the reply decided");
            connection->arrive(piece);
        }
        if (exchange == 0)
            loginGaveCookie = step.reply == Reply::Whole;
        switch (step.then) {
        case Then::Nothing:
            break;
        case Then::End:
            connection->end();
            break;
        case Then::Reset:
            connection->reset();
            break;
        case Then::TimeLimit:
            QVERIFY(connection->reachTimeLimit());
            break;
        case Then::OwnerGoes:
            owner.reset();
            break;
        }
        if (!owner)
            break;
        // The session closes what it has decided on; it closes nothing it still waits for.
        if (exchange < 2 && step.then == Then::Nothing)
            QVERIFY(!connection->isConnected());
        QVERIFY(outcomes.isEmpty()); // the outcome comes on a later turn, never inside an event
    }

    const std::optional<SendOutcome::Kind> kind = expectedKind(script);
    if (!kind) {
        // The session went with its owner, and its connection with it; no outcome ever comes.
        QVERIFY(!alive);
        QVERIFY(!connectionAlive);
        QCoreApplication::processEvents();
        QVERIFY(outcomes.isEmpty());
        QVERIFY2(brokenRules.isEmpty(), qPrintable(brokenRules.join(QLatin1Char('\n'))));
        return;
    }
    QVERIFY(waitUntil([&] { return !outcomes.isEmpty(); }));
    QCoreApplication::processEvents();
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(int(outcomes.first().kind), int(*kind));
    QCOMPARE(outcomes.first().failure.timeLimitMs, script.last().then == Then::TimeLimit ? timeLimitMs : 0);
    // Unknown from an end of the connection has no socket line; from a failure, the failure's.
    QCOMPARE(outcomes.first().failure.message.isEmpty(),
             *kind == SendOutcome::Kind::Sent || *kind == SendOutcome::Kind::Refused ||
                 (*kind == SendOutcome::Kind::Unknown && script.last().then == Then::End));
    QVERIFY(!session->isRunning());
    QVERIFY(!connection->isConnected() && !connection->isOpening());
    QVERIFY(!session->tick().isActive());
    QCOMPARE(connection->requests.size(), script.size() - (script.last().connectFails ? 1 : 0));
    QVERIFY2(brokenRules.isEmpty(), qPrintable(brokenRules.join(QLatin1Char('\n'))));
    // The session is ready for the next send.
    QVERIFY(session->start(order()));
}

QTEST_GUILESS_MAIN(TestSessionOrders)
#include "tst_session_orders.moc"
