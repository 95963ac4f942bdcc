#pragma once

#include <QString>

namespace kovasim {

// The whole of the window program: the application, the window with its options load, the event loop.
// The gateway is the built-in one in the product; the tests' build names their simulator.
int runWindow(int argc, char** argv, const QString& gatewayHost, quint16 gatewayPort);

} // namespace kovasim
