#include "session/GatewayConnection.h"

#include "session/SocketErrors.h"

#include <QTcpSocket>

namespace kovasim {

namespace {
constexpr int defaultTimeLimitMs = 30000;
// What the gateway sends beyond what the session reads waits in the network, not in this program: while
// the outcome box is open nothing reads, and a gateway that keeps sending would otherwise fill the memory.
constexpr qint64 readBufferBytes = 64 * 1024;
// The attempt's own bound lies beyond the connection's time limit, which is what reports it.
constexpr int attemptMarginMs = 5000;

QString asynchronousFailure(int code)
{
    return QStringLiteral("Asynchronous socket error %1").arg(code);
}

SocketFailure lookupFailure(const ConnectResult& result, Peer peer)
{
    return {QStringLiteral("Windows socket error: %1 (%2), on API 'ASync Lookup'")
                .arg(result.errorText)
                .arg(result.error),
            explainLookupFailure(peer)};
}

SocketFailure connectionFailure(int systemError, Peer peer)
{
    return {asynchronousFailure(systemError), explainConnectError(systemError, peer)};
}
} // namespace

// Marks that a notification of a socket is running for as long as the scope lasts.
class SocketCallback
{
public:
    explicit SocketCallback(GatewayConnection* connection) : m_connection(connection)
    {
        ++m_connection->m_callbackDepth;
    }
    ~SocketCallback()
    {
        if (--m_connection->m_callbackDepth == 0)
            m_connection->deleteRetired();
    }
    SocketCallback(const SocketCallback&) = delete;
    SocketCallback& operator=(const SocketCallback&) = delete;

private:
    GatewayConnection* m_connection;
};

// A gateway that never answers must not hang the tool: each connection ends after this time.
GatewayConnection::GatewayConnection(QObject* parent) : Connection(parent)
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(defaultTimeLimitMs);
    connect(&m_timeLimit, &QTimer::timeout, this, &GatewayConnection::onTimeLimitReached);
}

GatewayConnection::~GatewayConnection()
{
    release();
}

void GatewayConnection::setGateway(const QString& host, quint16 port)
{
    m_host = host;
    m_port = port;
    m_peer = Peer::Gateway;
}

void GatewayConnection::setProxy(const QString& host, quint16 port)
{
    m_host = host;
    m_port = port;
    m_peer = Peer::Proxy;
}

void GatewayConnection::open()
{
    // An attempt under way goes on: its connect event carries whatever the step asks for by then.
    if (m_connected || isOpening())
        return;
    m_timeLimit.start();
    m_attempt = new ConnectAttempt(m_host, m_port, m_timeLimit.interval() + attemptMarginMs, this);
    connect(m_attempt, &ConnectAttempt::finished, this, &GatewayConnection::onAttemptFinished);
}

void GatewayConnection::onAttemptFinished(const ConnectResult& result)
{
    m_attempt->deleteLater(); // it is the sender
    m_attempt = nullptr;
    switch (result.stage) {
    case ConnectResult::Stage::Lookup:
        m_timeLimit.stop();
        emit disconnected(); // what had begun is closed; the session's steps ignore it here
        emit failed(lookupFailure(result, m_peer));
        return;
    case ConnectResult::Stage::Connect:
        // No connect event and no disconnect event: the next open starts afresh.
        fail(connectionFailure(result.error, m_peer));
        return;
    case ConnectResult::Stage::Connected:
        break;
    }
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(readBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &GatewayConnection::onSocketReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &GatewayConnection::onSocketDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &GatewayConnection::onSocketError);
    if (!m_socket->setSocketDescriptor(result.descriptor)) {
        fail(connectionFailure(systemErrorOf(m_socket->error()), m_peer));
        return;
    }
    onSocketConnected();
}

void GatewayConnection::close()
{
    if (!m_connected || m_closing)
        return;
    m_closing = true;
    emit disconnected();
    m_closing = false;
    release();
}

std::optional<SocketFailure> GatewayConnection::sendText(const QByteArray& text)
{
    if (!m_connected)
        return std::nullopt;
    // QTcpSocket takes the whole text into its write buffer, or nothing when the connection has failed.
    if (m_socket->write(text) == text.size())
        return std::nullopt;
    const SocketFailure failure = connectionFailure(systemErrorOf(m_socket->error()), m_peer);
    release();
    return failure;
}

QByteArray GatewayConnection::receiveAll()
{
    if (!m_connected)
        return {};
    return m_socket->readAll();
}

qint64 GatewayConnection::bytesWaiting() const
{
    return m_socket ? m_socket->bytesAvailable() : 0;
}

void GatewayConnection::onSocketConnected()
{
    SocketCallback callback(this);
    m_connected = true;
    emit connected();
}

void GatewayConnection::onSocketReadyRead()
{
    SocketCallback callback(this);
    if (m_connected && !m_closing)
        emit dataArrived();
}

void GatewayConnection::onSocketDisconnected()
{
    SocketCallback callback(this);
    if (!m_connected) {
        release();
        return;
    }
    if (!m_closing) {
        m_closing = true;
        emit disconnected();
        m_closing = false;
    }
    release();
}

void GatewayConnection::onSocketError()
{
    SocketCallback callback(this);
    const QAbstractSocket::SocketError error = m_socket->error();
    // The gateway ending the connection (Qt reports a reset the same way) is the disconnect event's.
    if (error == QAbstractSocket::RemoteHostClosedError && m_connected)
        return;
    fail(connectionFailure(systemErrorOf(error), m_peer));
}

void GatewayConnection::onTimeLimitReached()
{
    fail({asynchronousFailure(timeoutErrorCode), explainTimeLimit(m_timeLimit.interval()),
          m_timeLimit.interval()});
}

// A connection that failed is released without a disconnect event, so the next open starts afresh.
void GatewayConnection::fail(const SocketFailure& failure)
{
    release();
    emit failed(failure);
}

void GatewayConnection::release()
{
    m_timeLimit.stop();
    delete m_attempt; // abandoned: a socket it connects later is closed, unseen
    m_attempt = nullptr;
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket.clear();
        retire(socket);
    }
    m_connected = false;
}

void GatewayConnection::retire(QTcpSocket* socket)
{
    socket->disconnect(this);
    socket->abort();
    m_retired.append(socket);
    if (m_callbackDepth == 0)
        deleteRetired();
}

void GatewayConnection::deleteRetired()
{
    // Posted from the outermost notification, so no nested event loop below it can run the deletion.
    for (QTcpSocket* socket : std::as_const(m_retired))
        socket->deleteLater();
    m_retired.clear();
}

} // namespace kovasim
