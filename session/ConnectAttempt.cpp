#include "session/ConnectAttempt.h"

#include "core/Detached.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <QUrl>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kovasim {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef Q_OS_WIN
using Descriptor = SOCKET;
const Descriptor noDescriptor = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
constexpr int connectionAborted = WSAECONNABORTED;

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

bool pollWasInterrupted(int error)
{
    return error == WSAEINTR;
}

// select() rather than WSAPoll(): before Windows 10 2004, WSAPoll() does not report a refused connect at
// all, so it would wait out the time limit. select() puts a failed connect in the except set and a
// finished one in the write set, on every Windows; its limit of 64 sockets is far above the few addresses
// of a name.
int pollDescriptors(std::vector<PollEntry>& entries, int timeoutMs)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const PollEntry& entry : entries) {
        FD_SET(entry.fd, &writable);
        FD_SET(entry.fd, &failed);
    }
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
    if (ready <= 0)
        return ready;
    for (PollEntry& entry : entries) {
        entry.revents = 0;
        if (FD_ISSET(entry.fd, &writable))
            entry.revents |= POLLOUT;
        if (FD_ISSET(entry.fd, &failed))
            entry.revents |= POLLERR;
    }
    return ready;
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
using PollEntry = pollfd;
constexpr int connectionAborted = ECONNABORTED;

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

bool pollWasInterrupted(int error)
{
    return error == EINTR;
}

int pollDescriptors(std::vector<PollEntry>& entries, int timeoutMs)
{
    return ::poll(entries.data(), static_cast<nfds_t>(entries.size()), timeoutMs);
}

QString lookupErrorText(int error)
{
    return QString::fromLocal8Bit(gai_strerror(error));
}

void startWindowsSockets() {}
#endif

// How long an address that has not answered yet gets to itself before the next one is tried beside it:
// the delay RFC 8305 recommends. A first address whose packets are lost (an IPv6 route that leads
// nowhere, a host that is down) would otherwise take the whole time limit, and the next address, which
// may answer at once, would never be tried. An address that fails starts the next one at once.
constexpr std::chrono::milliseconds nextAddressDelay(250);

// A connect to one address: under way (the descriptor), finished (connected), or failed (the error).
struct Start
{
    Descriptor descriptor = noDescriptor;
    bool connected = false;
    int error = 0;
};

Start startConnect(const addrinfo& address)
{
    Start start;
    start.descriptor = ::socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (start.descriptor == noDescriptor) {
        start.error = lastSocketError();
        return start;
    }
    const auto failed = [&start](int error) {
        closeDescriptor(start.descriptor);
        start.descriptor = noDescriptor;
        start.error = error;
        return start;
    };
    if (!setNonBlocking(start.descriptor))
        return failed(lastSocketError());
    if (::connect(start.descriptor, address.ai_addr, static_cast<socklen_t>(address.ai_addrlen)) == 0) {
        start.connected = true;
        return start;
    }
    const int error = lastSocketError();
    return connectIsUnderWay(error) ? start : failed(error);
}

// How a connect that poll reported has ended: 0 when connected, else the system's error number.
int connectOutcome(const PollEntry& entry)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return lastSocketError();
    if (error == 0 && !(entry.revents & POLLOUT))
        return connectionAborted; // hung up without a reason
    return error;
}

int millisecondsUntil(Clock::time_point moment)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Connects to the first of the addresses, in their order, that answers within the time limit. Several
// connects may be under way at once; the first to succeed wins and the others are closed. When all fail,
// the error of the one that failed last; -1 when the time limit ran out first.
ConnectResult raceAddresses(const std::vector<const addrinfo*>& addresses, int timeLimitMs)
{
    ConnectResult result;
    result.stage = ConnectResult::Stage::Connect;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeLimitMs);
    std::vector<PollEntry> underWay;
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    Descriptor connected = noDescriptor;
    int lastError = -1;
    while (connected == noDescriptor) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            lastError = -1; // the caller's own time limit reports this
            break;
        }
        if (next < addresses.size() && (underWay.empty() || now >= nextStart)) {
            const Start start = startConnect(*addresses[next++]);
            if (start.connected) {
                connected = start.descriptor;
            } else if (start.descriptor == noDescriptor) {
                lastError = start.error;
                nextStart = now;
            } else {
                underWay.push_back({start.descriptor, POLLOUT, 0});
                nextStart = now + nextAddressDelay;
            }
            continue;
        }
        if (underWay.empty())
            break; // every address has failed
        const Clock::time_point wakeUp = next < addresses.size() ? std::min(nextStart, deadline) : deadline;
        const int ready = pollDescriptors(underWay, millisecondsUntil(wakeUp));
        if (ready < 0) {
            const int error = lastSocketError();
            if (pollWasInterrupted(error))
                continue;
            lastError = error;
            break;
        }
        for (auto entry = underWay.begin(); entry != underWay.end();) {
            if (entry->revents == 0) {
                ++entry;
                continue;
            }
            const int error = connectOutcome(*entry);
            if (error == 0 && connected == noDescriptor) {
                connected = entry->fd;
            } else {
                closeDescriptor(entry->fd);
                lastError = error;
                nextStart = Clock::now();
            }
            entry = underWay.erase(entry);
        }
    }
    for (const PollEntry& entry : underWay)
        closeDescriptor(entry.fd);
    if (connected == noDescriptor) {
        result.error = lastError;
        return result;
    }
    result.stage = ConnectResult::Stage::Connected;
    result.descriptor = static_cast<qintptr>(connected);
    return result;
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
    // In the order the resolver gives them, which is the system's preference (RFC 6724, gai.conf).
    std::vector<const addrinfo*> addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        addresses.push_back(entry);
    result = raceAddresses(addresses, timeLimitMs);
    ::freeaddrinfo(found);
    return result;
}

} // namespace

ConnectAttempt::ConnectAttempt(const QString& host, quint16 port, int timeLimitMs, QObject* parent)
    : QObject(parent)
{
    // International names go to the resolver in their ASCII form; a name that has none cannot resolve.
    const QByteArray asciiHost = QUrl::toAce(host);
    runDetached<ConnectResult>(
        this,
        [asciiHost, port, timeLimitMs] {
            if (!asciiHost.isEmpty())
                return connectTo(asciiHost, port, timeLimitMs);
            ConnectResult result;
            result.error = EAI_NONAME;
            result.errorText = lookupErrorText(EAI_NONAME);
            return result;
        },
        [this](const ConnectResult& result) { emit finished(result); },
        [](ConnectResult& result) {
            if (result.descriptor != -1)
                closeDescriptor(result.descriptor);
        });
}

} // namespace kovasim
