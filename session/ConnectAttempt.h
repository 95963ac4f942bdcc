#pragma once

#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace kovasim {

struct HostLookupResult
{
    QList<QHostAddress> addresses;
    int error = 0; // the resolver's code; 0 when the name was found
    QString errorText;
};

// Resolves a host name anew on a thread of its own. Qt's lookups answer from a cache for a minute and
// run on pools that the program waits for at exit; a resolver that hangs must hang neither the window
// nor the program's end, so nothing waits for this thread.
QFuture<HostLookupResult> lookUpHost(const QString& host);

} // namespace kovasim
