/*
 * Turns socket failures into the German sentences shown to the user, worded for the proxy or for
 * the gateway. The codes of Winsock and of errno get one set of names, so the switches are written
 * once for both platforms. systemErrorOf() brings Qt's own error values down to the same codes,
 * which explainConnectError() can then explain. The functions share no changing state and need no
 * order of calls.
 */
#include "session/SocketErrors.h"

#include "core/MessageText.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace kovasim {

namespace {

#ifdef Q_OS_WIN
// Both branches must define the same names, and the codes used as case labels in one switch must
// differ, or it does not compile.
constexpr int refused = WSAECONNREFUSED;
constexpr int networkUnreachable = WSAENETUNREACH;
constexpr int hostUnreachable = WSAEHOSTUNREACH;
constexpr int networkDown = WSAENETDOWN;
constexpr int hostDown = WSAEHOSTDOWN;
constexpr int reset = WSAECONNRESET;
constexpr int aborted = WSAECONNABORTED;
constexpr int brokenPipe = WSAESHUTDOWN;
constexpr int timedOut = WSAETIMEDOUT;
constexpr int accessDenied = WSAEACCES;
constexpr int noBuffers = WSAENOBUFS;
constexpr int otherError = WSAEINVAL;
#else
constexpr int refused = ECONNREFUSED;
constexpr int networkUnreachable = ENETUNREACH;
constexpr int hostUnreachable = EHOSTUNREACH;
constexpr int networkDown = ENETDOWN;
constexpr int hostDown = EHOSTDOWN;
constexpr int reset = ECONNRESET;
constexpr int aborted = ECONNABORTED;
constexpr int brokenPipe = EPIPE;
constexpr int timedOut = ETIMEDOUT;
constexpr int accessDenied = EACCES;
constexpr int noBuffers = ENOBUFS;
constexpr int otherError = EIO;
#endif

// Starts with a blank because it is appended to a finished sentence.
const QString checkConnection = QStringLiteral(" Prüfen Sie die Internetverbindung.");

} // namespace

QString explainConnectError(int systemError, Peer peer)
{
    // Each case in here returns, so the switch further down deals with the gateway alone.
    if (peer == Peer::Proxy) {
        switch (systemError) {
        case refused:
            return QStringLiteral("Der Proxy ist nicht erreichbar (Verbindung abgelehnt). Prüfen Sie die "
                                  "Adresse des Proxys.");
        case networkUnreachable:
        case hostUnreachable:
        case networkDown:
        case hostDown:
            return QStringLiteral("Der Proxy ist über das Netz nicht erreichbar.") + checkConnection;
        case reset:
        case aborted:
        case brokenPipe:
            return QStringLiteral("Der Proxy hat die Verbindung unerwartet beendet. Versuchen Sie es später "
                                  "noch einmal.");
        default:
            return QStringLiteral("Die Verbindung zum Proxy ist fehlgeschlagen.") + checkConnection;
        }
    }
    switch (systemError) {
    case refused:
        return QStringLiteral("Das Gateway ist nicht erreichbar (Verbindung abgelehnt).") + checkConnection;
    case networkUnreachable:
    case hostUnreachable:
    case networkDown:
    case hostDown:
        return QStringLiteral("Das Gateway ist über das Netz nicht erreichbar.") + checkConnection;
    case reset:
    case aborted:
    case brokenPipe:
        return QStringLiteral(
            "Das Gateway hat die Verbindung unerwartet beendet. Versuchen Sie es später noch "
            "einmal.");
    // Codes without a case of their own, such as timedOut, accessDenied and noBuffers, end here
    // with the general sentence.
    default:
        return QStringLiteral("Die Verbindung zum Gateway ist fehlgeschlagen.") + checkConnection;
    }
}

QString explainLookupFailure(Peer peer)
{
    return peer == Peer::Proxy
               ? QStringLiteral("Die Adresse des Proxys wurde nicht gefunden. Prüfen Sie sie.")
               : QStringLiteral("Die Adresse des Gateways wurde nicht gefunden.") + checkConnection;
}

// The sentence has no unit of its own; secondsText() has to bring it along with the number.
QString explainTimeLimit(int timeLimitMs)
{
    return QStringLiteral("Das Gateway hat nicht innerhalb von %1 geantwortet.")
        .arg(secondsText(timeLimitMs));
}

// Qt's values are coarser than the system's, so one code stands for a group: NetworkError becomes
// networkDown, which explainConnectError() words like an unreachable host or network.
int systemErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return refused;
    // An orderly close by the other side counts as a reset here, and so gets the sentence about a
    // connection that ended unexpectedly.
    case QAbstractSocket::RemoteHostClosedError:
        return reset;
    case QAbstractSocket::NetworkError:
        return networkDown;
    case QAbstractSocket::SocketTimeoutError:
        return timedOut;
    case QAbstractSocket::SocketAccessError:
        return accessDenied;
    case QAbstractSocket::SocketResourceError:
        return noBuffers;
    // HostNotFoundError lands here too; explainLookupFailure() has the more exact words for it.
    default:
        return otherError;
    }
}

} // namespace kovasim
