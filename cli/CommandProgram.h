#pragma once

#include "settings/Options.h"

#include <QString>

namespace kovasim {

// What differs between kovasim-send of the product and that of the tests.
struct CommandProgram
{
    QString gatewayHost;
    quint16 gatewayPort = 80;
    // Where Options.ini lives follows the build: beside a portable copy, in the user's folder otherwise.
    bool portable = isPortableBuild();
    int timeLimitMs = 0; // of each exchange; 0 for the session's own
};

// The whole of kovasim-send: one send to the given gateway with standard input, output and error, behind
// the one error barrier. Returns the exit status.
int runSendCommand(int argc, char** argv, const CommandProgram& program);

} // namespace kovasim
