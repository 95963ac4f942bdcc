#pragma once

// The tests' one look inside the send session (and the benchmarks'): its step, its cookie, its timer and
// its connection, which nothing in the program reads from outside.

#include "session/SendSession.h"

#include <QTcpSocket>

namespace kovasim {

struct SessionProbe
{
    static qint32 step(const SendSession& session) { return session.m_step; }
    static QByteArray cookie(const SendSession& session) { return session.m_cookie; }
    static OneShotTick& timer(SendSession& session) { return session.m_timer; }
    static GatewayConnection& connection(SendSession& session) { return session.m_connection; }
    // Each exchange's time limit, 30 s in the program.
    static void setTimeLimit(SendSession& session, int milliseconds)
    {
        session.m_connection.m_timeLimit.setInterval(milliseconds);
    }
    static bool isConnected(const SendSession& session) { return session.m_connection.isConnected(); }
    static bool isOpening(const SendSession& session) { return session.m_connection.isOpening(); }
    // What has arrived and waits to be taken: never more than the socket's read buffer holds.
    static qint64 bufferedBytes(const SendSession& session)
    {
        const QTcpSocket* socket = session.m_connection.m_socket;
        return socket ? socket->bytesAvailable() : 0;
    }
};

} // namespace kovasim
