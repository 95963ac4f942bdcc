#pragma once

#include <QAbstractSocket>
#include <QString>

namespace kovasim {

// The German line shown under a socket failure: what happened, in the user's words, and what to do.
// The first line stays the socket layer's own, for whoever is asked for help.
// Whom the connection goes to: the gateway, or an HTTP proxy in between, which is then named.
enum class Peer { Gateway, Proxy };

QString explainConnectError(int systemError, Peer peer = Peer::Gateway);
QString explainLookupFailure(Peer peer = Peer::Gateway);
QString explainTimeLimit(int timeLimitMs);

// Qt reports errors of an established connection by kind only; the system's number for that kind.
int systemErrorOf(QAbstractSocket::SocketError error);

} // namespace kovasim
