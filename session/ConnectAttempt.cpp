#include "session/ConnectAttempt.h"

#include <mutex>
#include <optional>
#include <QUrl>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kovasim {

namespace {

#ifdef Q_OS_WIN
using Descriptor = SOCKET;
const Descriptor noDescriptor = INVALID_SOCKET;

int lastSocketError()
{
    return WSAGetLastError();
}

void closeDescriptor(qintptr descriptor)
{
    ::closesocket(static_cast<SOCKET>(descriptor));
}

bool setNonBlocking(Descriptor descriptor)
{
    u_long nonBlocking = 1;
    return ::ioctlsocket(descriptor, FIONBIO, &nonBlocking) == 0;
}

bool connectIsUnderWay(int error)
{
    return error == WSAEWOULDBLOCK;
}

QString lookupErrorText(int error)
{
    return QString::fromWCharArray(gai_strerrorW(error)).trimmed();
}

// Windows Sockets must be started before the first lookup; Qt does so only when it makes a socket.
void startWindowsSockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
#else
using Descriptor = int;
constexpr Descriptor noDescriptor = -1;

int lastSocketError()
{
    return errno;
}

void closeDescriptor(qintptr descriptor)
{
    ::close(static_cast<int>(descriptor));
}

bool setNonBlocking(Descriptor descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool connectIsUnderWay(int error)
{
    return error == EINPROGRESS || error == EINTR;
}

QString lookupErrorText(int error)
{
    return QString::fromLocal8Bit(gai_strerror(error));
}

void startWindowsSockets() {}
#endif

// The gateway simulator and many hosts listen on IPv4 only; prefer it when a name has both.
const addrinfo* preferredAddress(const addrinfo* found)
{
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET)
            return entry;
    }
    return found;
}

// Waits until the connect has ended, at most the time limit; the system's error number, 0 when connected.
int finishConnect(Descriptor descriptor, int timeLimitMs)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(descriptor, &writable);
    FD_SET(descriptor, &failed);
    timeval limit{timeLimitMs / 1000, (timeLimitMs % 1000) * 1000};
    const int ready = ::select(static_cast<int>(descriptor) + 1, nullptr, &writable, &failed, &limit);
    if (ready < 0)
        return lastSocketError();
    if (ready == 0)
        return -1; // the caller's own time limit reports this
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return lastSocketError();
    return error;
}

ConnectResult connectTo(const QByteArray& asciiHost, quint16 port, int timeLimitMs)
{
    startWindowsSockets();
    ConnectResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int lookupError = ::getaddrinfo(asciiHost.constData(), service.constData(), &hints, &found);
    if (lookupError != 0 || !found) {
        result.error = lookupError;
        result.errorText = lookupErrorText(lookupError);
        return result;
    }
    const addrinfo* address = preferredAddress(found);
    result.stage = ConnectResult::Stage::Connect;
    const Descriptor descriptor = ::socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
    int error = descriptor == noDescriptor ? lastSocketError() : 0;
    if (error == 0 && !setNonBlocking(descriptor))
        error = lastSocketError();
    if (error == 0 &&
        ::connect(descriptor, address->ai_addr, static_cast<socklen_t>(address->ai_addrlen)) != 0) {
        error = lastSocketError();
        if (connectIsUnderWay(error))
            error = finishConnect(descriptor, timeLimitMs);
    }
    ::freeaddrinfo(found);
    if (error != 0) {
        if (descriptor != noDescriptor)
            closeDescriptor(descriptor);
        result.error = error;
        return result;
    }
    result.stage = ConnectResult::Stage::Connected;
    result.descriptor = static_cast<qintptr>(descriptor);
    return result;
}

} // namespace

// What the thread and the attempt share: the result waits here until the attempt takes it, and a
// thread that finds the attempt gone closes its socket itself.
struct ConnectAttempt::Shared
{
    std::mutex mutex;
    bool abandoned = false;
    std::optional<ConnectResult> result;
};

ConnectAttempt::ConnectAttempt(const QString& host, quint16 port, int timeLimitMs, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    // International names go to the resolver in their ASCII form; a name that has none cannot resolve.
    const QByteArray asciiHost = QUrl::toAce(host);
    std::thread([shared = m_shared, self = this, asciiHost, port, timeLimitMs] {
        ConnectResult result;
        if (asciiHost.isEmpty()) {
            result.error = EAI_NONAME;
            result.errorText = lookupErrorText(EAI_NONAME);
        } else {
            result = connectTo(asciiHost, port, timeLimitMs);
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->abandoned) {
            if (result.descriptor != -1)
                closeDescriptor(result.descriptor);
            return;
        }
        shared->result = result;
        // Posted while the attempt cannot go away: its destructor takes the same lock first.
        QMetaObject::invokeMethod(self, &ConnectAttempt::deliver, Qt::QueuedConnection);
    }).detach();
}

ConnectAttempt::~ConnectAttempt()
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->abandoned = true;
    if (m_shared->result && m_shared->result->descriptor != -1)
        closeDescriptor(m_shared->result->descriptor);
}

void ConnectAttempt::deliver()
{
    ConnectResult result;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (!m_shared->result)
            return;
        result = *m_shared->result;
        m_shared->result.reset();
    }
    emit finished(result);
}

} // namespace kovasim
