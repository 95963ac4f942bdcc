#include "session/SendSession.h"

#include "core/Barrier.h"
#include "core/Display.h"
#include "core/Windows1252.h"

namespace kovasim {

QString outcomeText(const SendOutcome& outcome)
{
    switch (outcome.kind) {
    case SendOutcome::Kind::Sent:
        return QStringLiteral("SMS gesendet");
    case SendOutcome::Kind::Refused:
        return QStringLiteral("Fehler beim Senden der SMS\r\nKontrollieren Sie Ihre Eingaben");
    case SendOutcome::Kind::Unknown:
        return QStringLiteral("Ob die SMS gesendet wurde, ist nicht bekannt: die Verbindung zum Gateway "
                              "endete vor seiner Antwort.\r\nPrüfen Sie beim Empfänger, ob sie angekommen "
                              "ist, bevor Sie sie noch einmal senden.");
    case SendOutcome::Kind::Failed:
        break;
    }
    return withFullStop(outcome.failure.message) + QLatin1Char('\n') + outcome.failure.explanation;
}

QString stepName(qint32 step)
{
    switch (step) {
    case SendSession::LoginPending:
    case SendSession::LoginSent:
        return QStringLiteral("Anmelden");
    case SendSession::ConfirmPending:
    case SendSession::ConfirmSent:
        return QStringLiteral("Bestätigen");
    case SendSession::SmsPending:
    case SendSession::SmsSent:
        return QStringLiteral("Senden");
    default:
        return QString();
    }
}

SendSession::SendSession(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<SendOutcome>();
    m_timer.setSingleShot(true);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { onTick(); }); });
    connect(&m_connection, &GatewayConnection::connected, this,
            [this] { guarded([this] { onConnected(); }); });
    connect(&m_connection, &GatewayConnection::dataArrived, this,
            [this] { guarded([this] { onDataArrived(); }); });
    connect(&m_connection, &GatewayConnection::disconnected, this,
            [this] { guarded([this] { onDisconnected(); }); });
    connect(&m_connection, &GatewayConnection::failed, this,
            [this](const SocketFailure& failure) { guarded([&] { onFailed(failure); }); });
}

void SendSession::setGateway(const QString& host, quint16 port)
{
    m_connection.setGateway(host, port);
    m_host = toWindows1252(host);
}

bool SendSession::start(const SendOrder& order)
{
    if (m_running)
        return false;
    m_running = true;
    m_order = order;
    // A login the gateway refuses must never send under the session of an earlier send.
    m_cookie.clear();
    m_smsHandedOver = false;
    setStep(LoginPending);
    scheduleTick();
    return true;
}

void SendSession::onTick()
{
    m_timer.stop();
    m_connection.open();
}

void SendSession::onConnected()
{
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
        // Taken whole, or the connection has failed and the session has ended already.
        m_smsHandedOver = m_running;
        break;
    default:
        break;
    }
}

void SendSession::onDataArrived()
{
    const QByteArray piece = m_connection.receiveAll();
    switch (m_step) {
    case LoginSent:
    case SmsSent:
        if (m_replyEvaluated || !m_reply.append(piece))
            return;
        evaluateReply();
        m_connection.close();
        break;
    case ConfirmSent:
        // The confirmation reply is not read; ending the connection here spares waiting for the gateway.
        m_connection.close();
        break;
    default:
        break;
    }
}

void SendSession::onDisconnected()
{
    switch (m_step) {
    case LoginSent:
        // A gateway that ends the connection first gets what it sent evaluated now.
        if (!m_replyEvaluated)
            evaluateReply();
        setStep(ConfirmPending);
        scheduleTick();
        break;
    case ConfirmSent:
        setStep(SmsPending);
        scheduleTick();
        break;
    case SmsSent:
        if (m_replyEvaluated)
            break;
        // An answer cut short after its header block is still the gateway's answer; before it, the SMS may
        // or may not have been taken, and the user must not be told it was refused.
        if (m_reply.headerComplete()) {
            evaluateReply();
        } else {
            m_replyEvaluated = true;
            end({SendOutcome::Kind::Unknown, {}});
        }
        break;
    default:
        break;
    }
}

void SendSession::onFailed(const SocketFailure& failure)
{
    end({m_smsHandedOver ? SendOutcome::Kind::Unknown : SendOutcome::Kind::Failed, failure});
}

void SendSession::sendRequest(const QByteArray& request)
{
    m_connection.sendText(request);
}

void SendSession::setStep(Step step)
{
    m_step = step;
    emit stepChanged(m_step);
}

void SendSession::scheduleTick()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void SendSession::expectReply(ReplyCollector::Kind kind)
{
    m_reply.reset(kind);
    m_replyEvaluated = false;
}

// Once per reply: a login reply may bring the cookie, a send reply decides the outcome.
void SendSession::evaluateReply()
{
    m_replyEvaluated = true;
    m_connection.endTimeLimit();
    if (m_step == SmsSent)
        end({isSmsSent(m_reply.text()) ? SendOutcome::Kind::Sent : SendOutcome::Kind::Refused, {}});
    else if (const std::optional<QByteArray> cookie = extractCookie(m_reply.text()))
        m_cookie = *cookie;
}

void SendSession::end(const SendOutcome& outcome)
{
    // Once: a receiver may show a box, and the connection's own end or time limit may come meanwhile.
    if (!m_running || m_ending)
        return;
    m_ending = true;
    m_timer.stop();
    m_connection.endTimeLimit();
    // Whatever the receivers do, the session is over when they return; its connection goes too, or the
    // next session's open would find it still there.
    struct Over
    {
        SendSession* session;
        ~Over()
        {
            session->m_connection.close();
            session->m_running = false;
            session->m_ending = false;
        }
    } over{this};
    emit ended(outcome);
}

} // namespace kovasim
