#pragma once

#include <QAbstractSocket>
#include <QString>

namespace kovasim {

// The German line shown under a socket failure: what happened, in the user's words, and what to do.
// The first line stays the socket layer's own, for whoever is asked for help.
QString explainConnectError(int systemError);
QString explainLookupFailure();
QString explainTimeLimit(int timeLimitMs);

// Qt reports errors of an established connection by kind only; the system's number for that kind.
int systemErrorOf(QAbstractSocket::SocketError error);

} // namespace kovasim
