#pragma once

#include <QString>

namespace kovasim {

// The whole of kovasim-send: one send to the given gateway with standard input, output and error, behind
// the one error barrier. Returns the exit status.
int runSendCommand(int argc, char** argv, const QString& gatewayHost, quint16 gatewayPort);

} // namespace kovasim
