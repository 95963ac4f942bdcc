#include "session/HostLookup.h"

#include <QPromise>
#include <QUrl>
#include <thread>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace kovasim {

namespace {
HostLookupResult resolve(const QByteArray& asciiHost)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    HostLookupResult result;
    const int error = getaddrinfo(asciiHost.constData(), nullptr, &hints, &found);
    if (error != 0) {
        result.error = error;
        result.errorText = QString::fromLocal8Bit(gai_strerror(error));
        return result;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        result.addresses.append(QHostAddress(entry->ai_addr));
    freeaddrinfo(found);
    return result;
}

QFuture<HostLookupResult> ready(HostLookupResult result)
{
    QPromise<HostLookupResult> promise;
    promise.start();
    promise.addResult(std::move(result));
    promise.finish();
    return promise.future();
}
} // namespace

QFuture<HostLookupResult> lookUpHost(const QString& host)
{
    // International names go to the resolver in their ASCII form; a name that has none cannot resolve.
    const QByteArray asciiHost = QUrl::toAce(host);
    if (asciiHost.isEmpty())
        return ready({{}, EAI_NONAME, QStringLiteral("Invalid host name")});

    QPromise<HostLookupResult> promise;
    QFuture<HostLookupResult> future = promise.future();
    std::thread([promise = std::move(promise), asciiHost]() mutable {
        promise.start();
        promise.addResult(resolve(asciiHost));
        promise.finish();
    }).detach();
    return future;
}

} // namespace kovasim
