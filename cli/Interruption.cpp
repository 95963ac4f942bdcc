#include "cli/Interruption.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <QMetaObject>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kovasim {

namespace {
#ifdef Q_OS_WIN
std::atomic<Interruption*> watcher{nullptr};

// Runs on a thread of the system's; the answer is posted to the event loop, which ends the program.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    const int signal = event == CTRL_BREAK_EVENT ? SIGBREAK : SIGINT;
    if (Interruption* receiver = watcher)
        QMetaObject::invokeMethod(
            receiver, [receiver, signal] { emit receiver->interrupted(signal); }, Qt::QueuedConnection);
    // The console's close ends the program when this returns: give the event loop a moment to say why.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(2000);
    return TRUE;
}
#else
int signalPipe[2] = {-1, -1};

// Only what a signal handler may do: note the signal and wake the event loop through the pipe.
void onSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What each signal did before; a signal the caller ignores (nohup, a command started with "&") stays
// ignored.
struct sigaction before[std::size(watchedSignals)] = {};
bool watched[std::size(watchedSignals)] = {};
#endif
} // namespace

Interruption::Interruption(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    watcher = this;
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    m_notifier = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1)
            emit interrupted(static_cast<unsigned char>(byte));
    });
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i) {
        watched[i] =
            ::sigaction(watchedSignals[i], nullptr, &before[i]) == 0 && before[i].sa_handler != SIG_IGN;
        if (watched[i])
            ::sigaction(watchedSignals[i], &action, nullptr);
    }
#endif
}

Interruption::~Interruption()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    watcher = nullptr;
#else
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i) {
        if (watched[i])
            ::sigaction(watchedSignals[i], &before[i], nullptr);
        watched[i] = false;
    }
    delete m_notifier;
    for (int& end : signalPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
#endif
}

void endAsInterrupted(int signal)
{
#ifdef Q_OS_WIN
    // What cmd.exe and PowerShell see of a program ended by Ctrl+C, whichever event it was.
    Q_UNUSED(signal);
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
#endif
}

} // namespace kovasim
