#pragma once

#include "session/Client.h"
#include "session/Replies.h"
#include "session/Requests.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace kovasim {

// What the user is told of the outcome of a send, and of the exchange that runs (empty when none).
QString outcomeText(bool sent);
QString progressText(qint32 step);

// One send: login, session confirmation and send, each on a connection of its own opened from a tick of
// the one-shot timer, moved on by the connect, data and disconnect events of the client socket.
class SendSession : public QObject
{
    Q_OBJECT
public:
    enum Step : qint32 {
        Idle = 0,
        LoginPending = 1,
        LoginSent = 2,
        ConfirmPending = 3,
        ConfirmSent = 4,
        SmsPending = 5,
        SmsSent = 6,
    };

    // The field values at the moment a request is built.
    using FieldsProvider = std::function<RequestFields()>;
    // Shows the outcome and returns once the user has dismissed it; may throw.
    using OutcomeHandler = std::function<void(bool sent)>;

    explicit SendSession(QObject* parent = nullptr);

    void setFieldsProvider(FieldsProvider provider) { m_fields = std::move(provider); }
    void setOutcomeHandler(OutcomeHandler handler) { m_outcome = std::move(handler); }

    Client& client() { return m_client; }
    const Client& client() const { return m_client; }
    QTimer& timer() { return m_timer; }
    qint32 SessionStep() const { return m_step; }
    QByteArray SessionCookie() const { return m_cookie; }

    // What a Send click that passed its checks does. A session that runs goes on alone: a second one would
    // lose the first one's outcome, or send the SMS twice. False when one runs already.
    bool start();
    // From the start until the outcome has been shown, a failure reported, or the time limit reached.
    bool isRunning() const { return m_running; }
    // Why the last session ended without an outcome, if a socket failure ended it.
    const std::optional<SocketFailure>& failure() const { return m_failure; }

    void TimerTimer();
    void ClientConnect();
    void ClientRead();
    void ClientDisconnect();

signals:
    void stepChanged(qint32 step);
    void runningChanged(bool running);

private:
    void setStep(Step step);
    void scheduleTick();
    void expectReply(ReplyCollector::Kind kind);
    void evaluateReply();
    void finish();
    void SendRequest(const QByteArray& request);

    Client m_client;
    QTimer m_timer;
    Step m_step = Idle;
    QByteArray m_cookie;
    ReplyCollector m_reply;
    bool m_replyEvaluated = false;
    bool m_running = false;
    std::optional<SocketFailure> m_failure;
    FieldsProvider m_fields;
    OutcomeHandler m_outcome;
};

} // namespace kovasim
