#pragma once

#include <QString>

namespace kovasim {

// The operator's gateway as this build was configured (KOVASIM_GATEWAY_HOST and KOVASIM_GATEWAY_PORT).
QString builtInGatewayHost();
quint16 builtInGatewayPort();

} // namespace kovasim
