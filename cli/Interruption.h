#pragma once

#include <QObject>

namespace kovasim {

// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and the console's close) as events of the
// event loop, so the command can say what it knows before it ends; it then ends as the signal would have
// ended it, with the status a shell expects. One per program.
class Interruption : public QObject
{
    Q_OBJECT
public:
    explicit Interruption(QObject* parent = nullptr);
    ~Interruption() override;

signals:
    void interrupted(int signal);

private:
    QObject* m_notifier = nullptr; // goes before the pipe it watches is closed
};

// Ends the program as the signal ends it when nothing handles it.
[[noreturn]] void endAsInterrupted(int signal);

} // namespace kovasim
