#pragma once

#include <QObject>
#include <QString>

namespace kovasim {

// How an attempt to reach the gateway ended.
struct ConnectResult
{
    enum class Stage { Lookup, Connect, Connected };
    Stage stage = Stage::Lookup;
    // A connected socket, handed to whoever receives the result; -1 unless connected.
    qintptr descriptor = -1;
    // The resolver's code after a failed lookup, the system's socket error number after a failed connect
    // (errno, or the Windows Sockets number; of the address that failed last).
    int error = 0;
    QString errorText; // the system's own text for a failed lookup
};

// Resolves the host name anew and connects to the first of its addresses that answers, tried in the
// system's order within the one time limit, on a thread of its own. Qt's lookups answer from a cache for
// a minute and run on pools that the program waits for at exit, and its sockets do not tell the system's
// own error number; a resolver or a connect that hangs must hang neither the window nor the program's
// end, so nothing waits for this thread. Deleting the attempt abandons it: a socket that is connected
// after that is closed, never leaked and never reported.
class ConnectAttempt : public QObject
{
    Q_OBJECT
public:
    ConnectAttempt(const QString& host, quint16 port, int timeLimitMs, QObject* parent = nullptr);

signals:
    void finished(const kovasim::ConnectResult& result);
};

} // namespace kovasim
