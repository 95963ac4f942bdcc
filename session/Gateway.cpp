/*
 * Supplies the gateway's host and port, both fixed at compile time.
 */
#include "session/Gateway.h"

namespace kovasim {

QString builtInGatewayHost()
{
    return QStringLiteral(KOVASIM_GATEWAY_HOST);
}

quint16 builtInGatewayPort()
{
    return KOVASIM_GATEWAY_PORT;
}

} // namespace kovasim
