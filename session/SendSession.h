#pragma once

#include "session/Connection.h"
#include "session/OneShotTick.h"
#include "session/Replies.h"
#include "session/Requests.h"

#include <memory>
#include <optional>
#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace kovasim {

// How a send ended: the one thing the window and kovasim-send learn of it.
struct SendOutcome
{
    enum class Kind {
        Sent,    // the gateway answered "result=0&"
        Refused, // the gateway answered, and not with that
        Unknown, // the send request went out and the connection ended before the answer: the gateway may
                 // have taken the SMS
        Failed,  // the SMS did not go out: no connection, a time limit or a socket failure before the send
    };
    Kind kind = Kind::Failed;
    SocketFailure failure; // what happened, for Unknown and Failed
    int proxyStatus = 0;   // for Unknown: the proxy answered the send request itself with this status
};

// What the user is told of an outcome, and which exchange runs in a step (empty when none): "Login",
// "Sitzung" (the session's confirmation), "Senden"; short words, for the narrow place under "Text:".
QString outcomeText(const SendOutcome& outcome);
QString stepName(qint32 step);

// One send: login, session confirmation and send, each on a connection of its own opened from a tick of
// the one-shot timer, moved on by the connect, data and disconnect events of the connection. The order
// comes in at start() and is all the session reads; the one outcome goes out with ended().
//
// The step and what each event does in it (a dash: the event cannot come in that step):
//
//   step                 connected                    data                        disconnected
//   0 Idle               -                            -                           -
//   1 LoginPending       login request; step 2        -                           -
//   2 LoginSent          -                            collect; once decided:      the cookie of what came;
//                                                     take the cookie, close      step 3, tick
//   3 ConfirmPending     confirmation request; 4      -                           -
//   4 ConfirmSent        -                            not read; close             step 5, tick
//   5 SmsPending         send request; step 6         -                           -
//   6 SmsSent            -                            collect; once decided:      the reply as far as it
//                                                     the outcome                 came (sendVerdict())
//
// Every connection is opened from a tick, never from a handler of the connection. A failure of the
// connection (lookup, connect, time limit, reset) ends the session in any step: Failed before the send
// request has been handed over, Unknown after it (unless what arrived of the answer decides already).
//
// The step is the session's one state; it stays where the send ended. Once the outcome is decided, the
// session hears no more of its connection, and ended() follows on a later turn of the event loop, when
// the handling of the event that decided it is over. After the receivers of ended() have returned (the
// window's outcome box has been closed), the connection is closed.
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

    // On the program's own connection to the gateway, or on the one given.
    explicit SendSession(QObject* parent = nullptr);
    explicit SendSession(std::unique_ptr<Connection> connection, QObject* parent = nullptr);
    ~SendSession() override;

    void setGateway(const QString& host, quint16 port);
    // Every connection goes to this HTTP proxy; the requests stay the same, as they name the gateway. A
    // proxy's own answer to the send request (502, 503, 504: the gateway was not reached, or did not
    // answer, after the proxy may have passed the SMS on) is an unknown outcome.
    void setProxy(const QString& host, quint16 port);
    // How long each of the three exchanges may take: 30 s unless set.
    void setTimeLimit(int milliseconds) { m_connection->setTimeLimit(milliseconds); }

    // Starts a send of this order with a fresh session: nothing of an earlier send carries over. A session
    // that runs goes on alone (a second one would lose the first one's outcome, or send the SMS twice):
    // false then, and nothing changes.
    bool start(const SendOrder& order);
    // From start() until ended() has returned.
    bool isRunning() const;
    Step step() const { return m_step; }
    // For those who watch a send: its connection's and its tick's events.
    const Connection& connection() const { return *m_connection; }
    const OneShotTick& tick() const { return m_timer; }

signals:
    void stepChanged(qint32 step);
    // Exactly once per start(), on a later turn than the event that decided it. For an answer of the
    // gateway, the send connection is still open meanwhile (it is closed when the receivers have
    // returned); a receiver may show a box.
    void ended(const kovasim::SendOutcome& outcome);

private:
    void onTick();
    void onConnected();
    void onDataArrived();
    void onDisconnected();
    void onFailed(const SocketFailure& failure);
    bool sendRequest(const QByteArray& request);
    void setStep(Step step);
    void scheduleTick();
    void expectReply(ReplyCollector::Kind kind);
    void takeCookie();
    SendOutcome::Kind sendReplyKind() const;
    void decideBySendReply();
    void decide(const SendOutcome& outcome);
    void report();

    std::unique_ptr<Connection> m_connection; // never null
    OneShotTick m_timer;
    QByteArray m_host; // as the requests name it
    bool m_throughProxy = false;
    SendOrder m_order;
    Step m_step = Idle;
    QByteArray m_cookie;
    ReplyCollector m_reply;
    std::optional<SendOutcome> m_outcome; // decided, and not yet reported to its end
};

} // namespace kovasim

Q_DECLARE_METATYPE(kovasim::SendOutcome)
