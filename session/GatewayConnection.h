#pragma once

#include "session/ConnectAttempt.h"
#include "session/SocketErrors.h"

#include <optional>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace kovasim {

// A socket failure for the default error box: the socket layer's message with the system's error
// number, and a German line that says what happened and what to do.
struct SocketFailure
{
    QString message;
    QString explanation;
    int timeLimitMs = 0; // the time limit that was reached, where it was one
};

// The send session's connection to the gateway: one fresh QTcpSocket per connection, so notifications of
// a connection that was closed or abandoned can never reach the session. "Connected" holds from the
// connect event until a close has finished, also while the disconnect event runs.
class GatewayConnection : public QObject
{
    Q_OBJECT
public:
    // Our socket layer's own number for the time limit in "Asynchronous socket error %d".
    static constexpr int timeoutErrorCode = 5;

    explicit GatewayConnection(QObject* parent = nullptr);
    ~GatewayConnection() override;

    void setGateway(const QString& host, quint16 port);
    // Connects to an HTTP proxy at host and port instead; its failures name the proxy.
    void setProxy(const QString& host, quint16 port);

    // Starts a connection (name lookup included) unless one is open or being opened.
    void open();
    // Runs the disconnect event inside the call, then releases the connection. Nothing when not connected.
    void close();
    bool isConnected() const { return m_connected; }
    bool isOpening() const { return m_attempt != nullptr; }
    // Queues the whole text on the connection; the socket layer sends what the peer does not take at once.
    // A connection that refuses it has failed and is released, without an event: its failure is returned.
    std::optional<SocketFailure> sendText(const QByteArray& text);
    QByteArray receiveAll();
    // The exchange on the current connection is over; its time limit no longer applies.
    void endTimeLimit() { m_timeLimit.stop(); }
    // How long each connection may take, from its open to its reply: 30 s unless set.
    void setTimeLimit(int milliseconds) { m_timeLimit.setInterval(milliseconds); }
    int timeLimit() const { return m_timeLimit.interval(); }

signals:
    void connected();
    void dataArrived();
    void disconnected();
    // The connection is gone and the session cannot go on.
    void failed(const kovasim::SocketFailure& failure);

private:
    void onAttemptFinished(const ConnectResult& result);
    void onSocketConnected();
    void onSocketReadyRead();
    void onSocketDisconnected();
    void onSocketError();
    void onTimeLimitReached();
    void fail(const SocketFailure& failure);
    // Drops the connection without a disconnect event; its late notifications are gone with it.
    void release();
    // A socket is deleted only once none of its notifications is running: a box opened from a handler
    // runs the event loop inside the socket's own signal, and the socket must outlive that signal.
    void retire(QTcpSocket* socket);
    void deleteRetired();
    friend class SocketCallback;
    friend struct SessionProbe; // the tests' one look inside

    QString m_host;
    quint16 m_port = 80;
    Peer m_peer = Peer::Gateway;
    ConnectAttempt* m_attempt = nullptr;
    QPointer<QTcpSocket> m_socket;
    bool m_connected = false;
    bool m_closing = false; // the disconnect event is running
    int m_callbackDepth = 0;
    QList<QTcpSocket*> m_retired;
    QTimer m_timeLimit;
};

} // namespace kovasim
