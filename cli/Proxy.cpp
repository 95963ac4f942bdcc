/*
 * Settles the route to the gateway before any connection is made, working only from its arguments.
 * An option that was given decides alone; otherwise the environment's address counts, unless the
 * exception list covers the gateway's host. Either address passes through the same strict parsing,
 * which yields a host and port or a refusal text naming the source. An empty host with an empty
 * refusal means a direct connection, so a caller has to look at the refusal first.
 */
#include "cli/Proxy.h"

#include <QStringList>
#include <QUrl>

namespace kovasim {

namespace {

// curl's own default for a proxy address without a port.
constexpr quint16 defaultProxyPort = 1080;

bool bypasses(const QString& host, const QString& noProxy)
{
    const QString name = host.toLower();
    for (QString entry : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        // ".example.org" thus also covers example.org itself; an entry of dots alone ends up empty
        // and matches nothing.
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        // The dot put before the entry keeps "example.org" from matching "myexample.org", while
        // "sms.example.org" still matches.
        if (!entry.isEmpty() && (name == entry || name.endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}

// Only http://HOST[:PORT] (a "/" at its end allowed): a user or a password would need an authorisation
// header in each request, another scheme another protocol.
ProxyChoice parse(const QString& address, const QString& source)
{
    const QUrl url(address, QUrl::StrictMode);
    // An address that does not parse cannot have its password cut out reliably, so the refusal
    // shows only "…".
    const QString shown = url.isValid() ? url.toString(QUrl::RemoveUserInfo) : QStringLiteral("…");
    // "proxy:8080" fails here: "proxy" is read as the scheme, which leaves no host.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.path() != QLatin1String("/") && !url.path().isEmpty()) || url.hasQuery() || url.hasFragment())
        return {
            {},
            0,
            QStringLiteral("%1 nennt keinen Proxy der Form http://RECHNER[:PORT]: „%2“.").arg(source, shown)};
    if (!url.userInfo().isEmpty())
        return {{},
                0,
                QStringLiteral(
                    "%1 nennt den Proxy „%2“ mit Benutzer oder Passwort. Ein Proxy, der eine Anmeldung "
                    "verlangt, geht nicht: Sie würde die Anfragen verändern.")
                    .arg(source, shown)};
    if (url.scheme() != QLatin1String("http"))
        return {{},
                0,
                QStringLiteral("%1 nennt den Proxy „%2“; nur ein HTTP-Proxy der Form http://RECHNER[:PORT] "
                               "geht.")
                    .arg(source, shown)};
    return {url.host(), quint16(url.port(defaultProxyPort))};
}

} // namespace

ProxyChoice chooseProxy(const QString& gatewayHost, const std::optional<QString>& option,
                        const QProcessEnvironment& environment)
{
    // An empty value skips http_proxy too, and no_proxy has no say over a proxy given here.
    if (option)
        return option->isEmpty() ? ProxyChoice{} : parse(*option, QStringLiteral("--proxy"));
    const QString address = environment.value(QStringLiteral("http_proxy"));
    if (address.isEmpty())
        return {};
    // Presence decides, not content: a no_proxy that is set but empty still hides NO_PROXY.
    const QString noProxy = environment.contains(QStringLiteral("no_proxy"))
                                ? environment.value(QStringLiteral("no_proxy"))
                                : environment.value(QStringLiteral("NO_PROXY"));
    if (bypasses(gatewayHost, noProxy))
        return {};
    return parse(address, QStringLiteral("Die Umgebungsvariable http_proxy"));
}

} // namespace kovasim
