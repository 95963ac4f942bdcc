/*
 * Gathers timestamped marks in one process-wide buffer from two sources: C library functions
 * redefined at the end, which forward to the real ones, and an event filter on the application.
 * After start(), socket() flags each new TCP descriptor below the limit. The other socket wrappers
 * and the filter's notifier branch record only for flagged descriptors, until close() takes the
 * flag away. stop() copies the buffer without waiting for a record() in progress, so call it once
 * the send's threads are quiet.
 */
#include "SendTimeline.h"

#include "BenchSupport.h"

#include <QAbstractSocket>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

namespace bench::timeline {

namespace {

// A fixed buffer filled lock-free: the lookup thread records too, and a lock would add to what is timed.
constexpr int capacity = 4096;
std::array<Stamp, capacity> stamps;
// Counts the slots claimed, not the stamps stored, so it can pass the capacity.
std::atomic<int> used{0};
std::atomic<bool> recording{false};

// Flags are indexed directly by descriptor number; a descriptor of 4096 or above is never watched.
constexpr int watchedLimit = 4096;
std::array<std::atomic<bool>, watchedLimit> watched{};

bool isWatched(int descriptor)
{
    return descriptor >= 0 && descriptor < watchedLimit &&
           watched[descriptor].load(std::memory_order_relaxed);
}

// RTLD_NEXT finds the definition after this program's own, the library's; calling the function by
// its plain name would re-enter the wrapper without end.
template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

void start()
{
    // Flags and counter are reset before recording opens, so no new stamp is lost to the reset. A
    // socket still open from before loses its flag.
    for (std::atomic<bool>& flag : watched)
        flag.store(false, std::memory_order_relaxed);
    used.store(0);
    recording.store(true);
}

std::vector<Stamp> stop()
{
    recording.store(false);
    // After 5000 marks the counter reads 5000 but only the first 4096 were stored; the minimum
    // keeps the copy inside the array.
    const int count = std::min(used.load(), capacity);
    return std::vector<Stamp>(stamps.begin(), stamps.begin() + count);
}

void record(Mark mark, int detail)
{
    if (!recording.load(std::memory_order_relaxed))
        return;
    // The atomic increment gives each thread a slot of its own, so two threads never write the
    // same stamp.
    const int at = used.fetch_add(1);
    if (at < capacity)
        stamps[at] = {nowNs(), mark, detail};
}

bool isWatchedSocket(int descriptor)
{
    return isWatched(descriptor);
}

bool EventWatcher::eventFilter(QObject* receiver, QEvent* event)
{
    switch (event->type()) {
    // The session's tick: a timerfd's notifier, or a timer where the system has none.
    case QEvent::Timer:
        // The pointers are only compared, never followed. Neither may be null, or every receiver
        // without a parent would match.
        if (receiver == m_tickTimer || receiver->parent() == m_tickTimer)
            record(Mark::Tick);
        break;
    // The socket's own queued calls are not a worker's result.
    case QEvent::FutureCallOut:
    case QEvent::MetaCall:
        if ((receiver == m_client || receiver->parent() == m_client) &&
            !qobject_cast<QAbstractSocket*>(receiver))
            record(Mark::Delivered);
        break;
    case QEvent::SockAct:
        // The tick's own notifier is a child of the timer and must leave here, before the socket
        // test below.
        if (receiver->parent() == m_tickTimer) {
            record(Mark::Tick);
            break;
        }
        if (const auto* notifier = qobject_cast<QSocketNotifier*>(receiver)) {
            const int descriptor = int(notifier->socket());
            if (isWatched(descriptor))
                record(notifier->type() == QSocketNotifier::Read ? Mark::Readable : Mark::Writable,
                       descriptor);
        }
        break;
    // The box is a QMessageBox to qobject_cast from its own constructor's body on, which is where its
    // children are added; earlier events reach it as a plain QWidget.
    case QEvent::ChildAdded:
        // Each child added sends this event; comparing with the remembered box gives one mark per
        // box, not one per child.
        if (receiver != m_box && qobject_cast<QMessageBox*>(receiver)) {
            m_box = receiver;
            record(Mark::BoxBuilding);
        }
        break;
    case QEvent::PlatformSurface:
        if (receiver == m_box)
            record(Mark::BoxShowing);
        break;
    case QEvent::Show:
        if (receiver == m_box)
            record(Mark::BoxShowEvent);
        break;
    default:
        break;
    }
    // Never consumes an event: the receiver handles it as if no filter were there.
    return false;
}

} // namespace bench::timeline

using bench::timeline::Mark;
using bench::timeline::record;

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found)
{
    static const auto real = bench::timeline::next<decltype(&getaddrinfo)>("getaddrinfo");
    record(Mark::LookupBegin);
    const int result = real(node, service, hints, found);
    record(Mark::LookupEnd);
    return result;
}

int socket(int domain, int type, int protocol) noexcept
{
    static const auto real = bench::timeline::next<decltype(&socket)>("socket");
    const int descriptor = real(domain, type, protocol);
    // The mask drops flags passed along with the type: on Linux, SOCK_STREAM | SOCK_NONBLOCK |
    // SOCK_CLOEXEC is 0x80801, and & 0xf leaves 1, SOCK_STREAM.
    if (bench::timeline::recording.load(std::memory_order_relaxed) &&
        (domain == AF_INET || domain == AF_INET6) && (type & 0xf) == SOCK_STREAM && descriptor >= 0 &&
        descriptor < bench::timeline::watchedLimit) {
        bench::timeline::watched[descriptor].store(true, std::memory_order_relaxed);
        record(Mark::SocketOpened, descriptor);
    }
    return descriptor;
}

int connect(int descriptor, const sockaddr* address, socklen_t length)
{
    static const auto real = bench::timeline::next<decltype(&connect)>("connect");
    const bool watch = bench::timeline::isWatched(descriptor);
    if (watch)
        record(Mark::ConnectBegin, descriptor);
    // On a non-blocking socket this returns before the connection stands, so ConnectEnd marks only
    // the return. Code after the real call must leave errno as it was, since the caller reads it.
    const int result = real(descriptor, address, length);
    if (watch)
        record(Mark::ConnectEnd, descriptor);
    return result;
}

ssize_t send(int descriptor, const void* data, size_t size, int flags)
{
    static const auto real = bench::timeline::next<decltype(&send)>("send");
    const bool watch = bench::timeline::isWatched(descriptor);
    if (watch)
        record(Mark::WriteCall, descriptor);
    const ssize_t result = real(descriptor, data, size, flags);
    // Recorded whatever the result, so a partial or failed write leaves this mark too.
    if (watch)
        record(Mark::RequestWritten, descriptor);
    return result;
}

ssize_t write(int descriptor, const void* data, size_t size)
{
    static const auto real = bench::timeline::next<decltype(&write)>("write");
    const bool watch = bench::timeline::isWatched(descriptor);
    if (watch)
        record(Mark::WriteCall, descriptor);
    const ssize_t result = real(descriptor, data, size);
    if (watch)
        record(Mark::RequestWritten, descriptor);
    return result;
}

ssize_t read(int descriptor, void* data, size_t size)
{
    static const auto real = bench::timeline::next<decltype(&read)>("read");
    const ssize_t result = real(descriptor, data, size);
    // A failed read, such as EAGAIN on a socket with nothing waiting, leaves no mark; 0 means the
    // peer has ended its side.
    if (result >= 0 && bench::timeline::isWatched(descriptor))
        record(result > 0 ? Mark::ReplyRead : Mark::EndRead, descriptor);
    return result;
}

ssize_t recv(int descriptor, void* data, size_t size, int flags)
{
    static const auto real = bench::timeline::next<decltype(&recv)>("recv");
    const ssize_t result = real(descriptor, data, size, flags);
    if (result >= 0 && bench::timeline::isWatched(descriptor))
        record(result > 0 ? Mark::ReplyRead : Mark::EndRead, descriptor);
    return result;
}

int close(int descriptor)
{
    static const auto real = bench::timeline::next<decltype(&close)>("close");
    const bool watch = bench::timeline::isWatched(descriptor);
    const int result = real(descriptor);
    if (watch) {
        // The system reuses numbers: without this, a file later opened as the same descriptor
        // would be recorded as a socket. It happens even when recording is off.
        bench::timeline::watched[descriptor].store(false, std::memory_order_relaxed);
        record(Mark::Closed, descriptor);
    }
    return result;
}

} // extern "C"
