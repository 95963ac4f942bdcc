#include "session/SendSession.h"

#include "core/MessageText.h"
#include "core/Windows1252.h"
#include "session/GatewayConnection.h"

#include <QPointer>

namespace kovasim {

QString outcomeText(const SendOutcome& outcome)
{
    switch (outcome.kind) {
    case SendOutcome::Kind::Sent:
        return QStringLiteral("SMS gesendet");
    case SendOutcome::Kind::Refused:
        return QStringLiteral("Fehler beim Senden der SMS\r\nKontrollieren Sie Ihre Eingaben");
    case SendOutcome::Kind::Unknown: {
        // A socket error keeps its line, as in every other box that reports one.
        const QString errorLine = outcome.failure.message.isEmpty()
                                      ? QString()
                                      : withFullStop(outcome.failure.message) + QLatin1Char('\n');
        QString why;
        if (outcome.proxyStatus != 0)
            why = QStringLiteral(
                      "Der Proxy hat selbst auf die Anfrage geantwortet (Status %1); er kann sie an das "
                      "Gateway weitergegeben haben.")
                      .arg(outcome.proxyStatus);
        else if (outcome.failure.timeLimitMs > 0)
            why =
                QStringLiteral("Das Gateway hat nicht innerhalb von %1 vollständig geantwortet, und es wurde "
                               "nicht länger gewartet.")
                    .arg(secondsText(outcome.failure.timeLimitMs));
        else if (!outcome.failure.message.isEmpty())
            why = QStringLiteral(
                "Die Verbindung zum Gateway brach ab, bevor es vollständig geantwortet hatte.");
        else
            why =
                QStringLiteral("Die Verbindung zum Gateway endete, bevor es vollständig geantwortet hatte.");
        return errorLine + QStringLiteral("Ob die SMS gesendet wurde, ist nicht bekannt: ") + why +
               QStringLiteral(
                   "\r\nPrüfen Sie beim Empfänger, ob sie angekommen ist, bevor Sie sie noch einmal "
                   "senden.");
    }
    case SendOutcome::Kind::Failed:
        break;
    }
    return withFullStop(outcome.failure.message) + QLatin1Char('\n') + outcome.failure.details;
}

QString stepName(qint32 step)
{
    switch (step) {
    case SendSession::LoginPending:
    case SendSession::LoginSent:
        return QStringLiteral("Login");
    case SendSession::ConfirmPending:
    case SendSession::ConfirmSent:
        return QStringLiteral("Sitzung");
    case SendSession::SmsPending:
    case SendSession::SmsSent:
        return QStringLiteral("Senden");
    default:
        return QString();
    }
}

SendSession::SendSession(QObject* parent) : SendSession(std::make_unique<GatewayConnection>(), parent) {}

SendSession::SendSession(std::unique_ptr<Connection> connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    qRegisterMetaType<SendOutcome>();
    connect(&m_timer, &OneShotTick::timeout, this, &SendSession::onTick);
    connect(m_connection.get(), &Connection::connected, this, &SendSession::onConnected);
    connect(m_connection.get(), &Connection::dataArrived, this, &SendSession::onDataArrived);
    connect(m_connection.get(), &Connection::disconnected, this, &SendSession::onDisconnected);
    connect(m_connection.get(), &Connection::failed, this, &SendSession::onFailed);
}

// The connection goes first, and tells the session nothing more while it goes: the session is still whole.
SendSession::~SendSession()
{
    m_connection->disconnect(this);
    m_connection.reset();
}

void SendSession::setGateway(const QString& host, quint16 port)
{
    m_connection->setGateway(host, port);
    m_host = toWindows1252(host);
    m_throughProxy = false;
}

void SendSession::setProxy(const QString& host, quint16 port)
{
    m_connection->setProxy(host, port);
    m_throughProxy = true;
}

bool SendSession::isRunning() const
{
    return m_outcome || m_timer.isActive() || m_connection->isConnected() || m_connection->isOpening();
}

bool SendSession::start(const SendOrder& order)
{
    if (isRunning())
        return false;
    m_order = order;
    // A login the gateway refuses must never send under the session of an earlier send.
    m_cookie.clear();
    // Running before anyone hears of the step.
    scheduleTick();
    setStep(LoginPending);
    return true;
}

void SendSession::onTick()
{
    m_timer.stop();
    if (!m_outcome)
        m_connection->open();
}

void SendSession::onConnected()
{
    if (m_outcome)
        return;
    switch (m_step) {
    case LoginPending:
        expectReply(ReplyCollector::Kind::Login);
        setStep(LoginSent);
        sendRequest(buildLoginRequest(m_order, m_host));
        break;
    case ConfirmPending:
        setStep(ConfirmSent);
        sendRequest(buildConfirmRequest(m_order, m_host, m_cookie));
        break;
    case SmsPending:
        expectReply(ReplyCollector::Kind::Send);
        setStep(SmsSent);
        sendRequest(buildSendRequest(m_order, m_host, m_cookie));
        break;
    default:
        break;
    }
}

// Once the outcome is decided nothing more is taken: what the gateway sends on waits in the socket's
// bounded buffer and the network, not in this program, however long the outcome box stays open.
void SendSession::onDataArrived()
{
    if (m_outcome)
        return;
    const QByteArray piece = m_connection->receiveAll();
    switch (m_step) {
    case LoginSent:
        if (!m_reply.append(piece))
            return;
        takeCookie();
        m_connection->close();
        break;
    case SmsSent:
        if (m_reply.append(piece))
            decideBySendReply();
        break;
    case ConfirmSent:
        // The confirmation reply is not read; ending the connection here spares waiting for the gateway.
        m_connection->close();
        break;
    default:
        break;
    }
}

void SendSession::onDisconnected()
{
    if (m_outcome)
        return;
    switch (m_step) {
    case LoginSent:
        // A gateway that ends the connection first gets what it sent evaluated now; a reply that was
        // decided has been evaluated when it was.
        if (!m_reply.append(QByteArray()))
            takeCookie();
        // The tick is under way before anyone hears of the step: what they do takes none of its millisecond.
        scheduleTick();
        setStep(ConfirmPending);
        break;
    case ConfirmSent:
        scheduleTick();
        setStep(SmsPending);
        break;
    case SmsSent:
        // A result line that has ended decided when it did. What came before an end that was not known
        // to be the reply's end may have been cut inside its result line, and may or may not have followed
        // a taken SMS: the user must not be told it was refused.
        decideBySendReply();
        break;
    default:
        break;
    }
}

// Before the send request was taken whole, nothing went out; after it, the gateway may have the SMS,
// unless what arrived of its answer before the failure can no longer become "result=0&".
void SendSession::onFailed(const SocketFailure& failure)
{
    if (m_outcome)
        return;
    if (m_step != SmsSent) {
        decide({SendOutcome::Kind::Failed, failure});
        return;
    }
    const SendOutcome::Kind kind = sendReplyKind();
    decide({kind, kind == SendOutcome::Kind::Unknown ? failure : SocketFailure()});
}

// A request the connection did not take has gone nowhere: the session ends there.
bool SendSession::sendRequest(const QByteArray& request)
{
    if (const std::optional<SocketFailure> failure = m_connection->sendText(request)) {
        decide({SendOutcome::Kind::Failed, *failure});
        return false;
    }
    return true;
}

void SendSession::setStep(Step step)
{
    m_step = step;
    emit stepChanged(m_step);
}

void SendSession::scheduleTick()
{
    m_timer.start();
}

void SendSession::expectReply(ReplyCollector::Kind kind)
{
    m_reply.reset(kind);
}

// The login reply may bring the cookie; the exchange is over either way.
void SendSession::takeCookie()
{
    m_connection->endTimeLimit();
    if (const std::optional<QByteArray> cookie = extractCookie(m_reply.text()))
        m_cookie = *cookie;
}

SendOutcome::Kind SendSession::sendReplyKind() const
{
    switch (m_reply.sendVerdict()) {
    case ReplyCollector::Verdict::Sent:
        return SendOutcome::Kind::Sent;
    case ReplyCollector::Verdict::Refused:
        return SendOutcome::Kind::Refused;
    case ReplyCollector::Verdict::Unknown:
        break;
    }
    return SendOutcome::Kind::Unknown;
}

void SendSession::decideBySendReply()
{
    const int status = m_reply.status();
    if (m_throughProxy && (status == 502 || status == 503 || status == 504)) {
        decide({SendOutcome::Kind::Unknown, {}, status});
        return;
    }
    decide({sendReplyKind(), {}});
}

// Once: from here on the session hears nothing more of its connection or its timer.
void SendSession::decide(const SendOutcome& outcome)
{
    if (m_outcome)
        return;
    m_outcome = outcome;
    m_timer.stop();
    m_connection->endTimeLimit();
    QMetaObject::invokeMethod(this, &SendSession::report, Qt::QueuedConnection);
}

// Whatever the receivers do, the session is over when they return; its connection goes too, or the next
// session's open would find it still there.
void SendSession::report()
{
    const SendOutcome outcome = *m_outcome;
    const QPointer<SendSession> alive(this);
    emit ended(outcome);
    // A receiver may have deleted the session's owner, and the session with it.
    if (!alive)
        return;
    m_connection->close();
    m_outcome.reset();
}

} // namespace kovasim
