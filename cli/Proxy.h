#pragma once

#include <optional>
#include <QProcessEnvironment>
#include <QString>

namespace kovasim {

// Where kovasim-send connects: straight to the gateway, or through the HTTP proxy that --proxy names, or
// else the environment, as curl does: http_proxy (in small letters only; curl reads no HTTP_PROXY for plain
// HTTP, which a web server's CGI environment could set from a request), unless no_proxy or NO_PROXY names
// the gateway's host ("*" for every host; a name for itself and every name below it). The requests stay
// byte for byte what they are: they carry the gateway's absolute address already, as a proxy needs it.
struct ProxyChoice
{
    QString host; // empty: straight to the gateway
    quint16 port = 0;
    QString refusal = QString(); // the address given cannot be used: why, never with a password in it
};

// option: --proxy's value where it was given ("" for none at all).
ProxyChoice chooseProxy(const QString& gatewayHost, const std::optional<QString>& option,
                        const QProcessEnvironment& environment);

} // namespace kovasim
