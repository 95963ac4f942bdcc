#pragma once

#include "core/Failure.h"

#include <optional>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <utility>

namespace kovasim {

// A socket failure for the default error box: the socket layer's message with the system's error
// number, and as its details a German line that says what happened and what to do.
struct SocketFailure : Failure
{
    SocketFailure() = default;
    SocketFailure(QString message, QString details, int timeLimitMs = 0)
        : Failure{std::move(message), std::move(details)}, timeLimitMs(timeLimitMs)
    {
    }

    int timeLimitMs = 0; // the time limit that was reached, where it was one
};

// What the send session needs of a connection to the gateway: open one, hand it a request, take what
// arrived, close it, and hear of its events. "Connected" holds from the connect event until a close has
// finished, also while the disconnect event runs. The program's is GatewayConnection; the tests drive the
// session through every order of these events with one of their own.
class Connection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Where connections go: the gateway, or an HTTP proxy (whose failures name the proxy).
    virtual void setGateway(const QString& host, quint16 port) = 0;
    virtual void setProxy(const QString& host, quint16 port) = 0;
    // How long each connection may take, from its open to its reply.
    virtual void setTimeLimit(int milliseconds) = 0;

    // Starts a connection (name lookup included) unless one is open or being opened.
    virtual void open() = 0;
    // Runs the disconnect event inside the call, then releases the connection. Nothing when not connected.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual bool isOpening() const = 0;
    // Queues the whole text on the connection. A connection that refuses it has failed and is released,
    // without an event: its failure is returned.
    virtual std::optional<SocketFailure> sendText(const QByteArray& text) = 0;
    virtual QByteArray receiveAll() = 0;
    // What has arrived and waits to be taken.
    virtual qint64 bytesWaiting() const = 0;
    // The exchange on the current connection is over; its time limit no longer applies.
    virtual void endTimeLimit() = 0;

signals:
    void connected();
    void dataArrived();
    void disconnected();
    // The connection is gone and the session cannot go on.
    void failed(const kovasim::SocketFailure& failure);
};

} // namespace kovasim
