#include "session/SendSession.h"

#include "core/Barrier.h"

namespace kovasim {

QString outcomeText(bool sent)
{
    return sent ? QStringLiteral("SMS gesendet")
                : QStringLiteral("Fehler beim Senden der SMS\r\nKontrollieren Sie Ihre Eingaben");
}

QString progressText(qint32 step)
{
    switch (step) {
    case SendSession::LoginPending:
    case SendSession::LoginSent:
        return QStringLiteral("Anmelden …");
    case SendSession::ConfirmPending:
    case SendSession::ConfirmSent:
        return QStringLiteral("Bestätigen …");
    case SendSession::SmsPending:
    case SendSession::SmsSent:
        return QStringLiteral("Senden …");
    default:
        return QString();
    }
}

SendSession::SendSession(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this] { guarded([this] { TimerTimer(); }); });
    connect(&m_client, &Client::connected, this, [this] { guarded([this] { ClientConnect(); }); });
    connect(&m_client, &Client::dataArrived, this, [this] { guarded([this] { ClientRead(); }); });
    connect(&m_client, &Client::disconnected, this, [this] { guarded([this] { ClientDisconnect(); }); });
    // A failure leaves no connection and no tick behind: nothing more can happen in this session.
    connect(&m_client, &Client::failed, this, [this](const SocketFailure& failure) {
        m_failure = failure;
        finish();
    });
}

bool SendSession::start()
{
    if (m_running)
        return false;
    m_running = true;
    m_failure.reset();
    emit runningChanged(true);
    setStep(LoginPending);
    scheduleTick();
    return true;
}

void SendSession::TimerTimer()
{
    m_timer.stop();
    m_client.open();
}

void SendSession::ClientConnect()
{
    QByteArray request;
    switch (m_step) {
    case LoginPending:
        request = buildLoginRequest(m_fields());
        expectReply(ReplyCollector::Kind::Login);
        setStep(LoginSent);
        break;
    case ConfirmPending:
        request = buildConfirmRequest(m_fields());
        setStep(ConfirmSent);
        break;
    case SmsPending:
        request = buildSendRequest(m_fields());
        expectReply(ReplyCollector::Kind::Send);
        setStep(SmsSent);
        break;
    default:
        return;
    }
    SendRequest(request);
}

void SendSession::ClientRead()
{
    const QByteArray piece = m_client.receiveAll();
    switch (m_step) {
    case LoginSent:
    case SmsSent:
        if (m_replyEvaluated || !m_reply.append(piece))
            return;
        evaluateReply();
        m_client.close();
        break;
    case ConfirmSent:
        // The confirmation reply is not read; ending the connection here spares waiting for the gateway.
        m_client.close();
        break;
    default:
        // A connection of an abandoned session: its data is dropped and it stays open.
        break;
    }
}

void SendSession::ClientDisconnect()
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
        // The user learns the outcome of every send, also when the reply is cut short or missing.
        if (!m_replyEvaluated)
            evaluateReply();
        break;
    default:
        break;
    }
}

void SendSession::SendRequest(const QByteArray& request)
{
    // A failure while the request is handed over ends the hand-over silently; the socket layer queues the
    // whole text, so nothing of it is cut.
    try {
        if (m_client.isConnected())
            m_client.sendText(request);
    } catch (...) {
    }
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
    m_client.endTimeLimit();
    if (m_step == SmsSent) {
        // The session is over once the outcome has been shown, also when showing it failed; then the
        // connection goes too, or the next session's open would find it still there and wait for ever.
        try {
            m_outcome(isSmsSent(m_reply.text()));
        } catch (...) {
            m_client.close();
            finish();
            throw;
        }
        finish();
    } else if (const std::optional<QByteArray> cookie = extractCookie(m_reply.text()))
        m_cookie = *cookie;
}

void SendSession::finish()
{
    if (!m_running)
        return;
    m_running = false;
    emit runningChanged(false);
}

} // namespace kovasim
