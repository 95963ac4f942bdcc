#pragma once

#include "session/ConnectAttempt.h"
#include "session/Connection.h"
#include "session/SocketErrors.h"

#include <optional>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace kovasim {

// The send session's connection to the gateway: one fresh QTcpSocket per connection, so notifications of
// a connection that was closed or abandoned can never reach the session.
class GatewayConnection : public Connection
{
    Q_OBJECT
public:
    // Our socket layer's own number for the time limit in "Asynchronous socket error %d".
    static constexpr int timeoutErrorCode = 5;

    explicit GatewayConnection(QObject* parent = nullptr);
    ~GatewayConnection() override;

    void setGateway(const QString& host, quint16 port) override;
    void setProxy(const QString& host, quint16 port) override;
    // 30 s unless set.
    void setTimeLimit(int milliseconds) override { m_timeLimit.setInterval(milliseconds); }

    void open() override;
    void close() override;
    bool isConnected() const override { return m_connected; }
    bool isOpening() const override { return m_attempt != nullptr; }
    std::optional<SocketFailure> sendText(const QByteArray& text) override;
    QByteArray receiveAll() override;
    qint64 bytesWaiting() const override;
    void endTimeLimit() override { m_timeLimit.stop(); }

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
