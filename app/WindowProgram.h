#pragma once

#include "settings/Options.h"

#include <QString>

namespace kovasim {

// What differs between the window program of the product and that of the tests.
struct WindowProgram
{
    QString gatewayHost;
    quint16 gatewayPort = 80;
    // Where Options.ini lives follows the build: beside a portable copy, in the user's folder otherwise.
    bool portable = isPortableBuild();
    // The desktop tests drive the window from outside: a line on standard error tells them that it is
    // shown and its options load has finished, the password's included, so typing may begin.
    bool reportReady = false;
};

// The whole of the window program: the application, the window with its options load, the event loop.
int runWindow(int argc, char** argv, const WindowProgram& program);

} // namespace kovasim
