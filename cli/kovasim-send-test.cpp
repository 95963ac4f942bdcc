// kovasim-send as the tests and the benchmarks run it, never installed: pointed at the gateway that
// KOVASIM_TEST_GATEWAY names ("host:port"), the simulator of the tests; KOVASIM_TEST_INSTALLED makes it
// use Options.ini as an installed program does, KOVASIM_TEST_TIME_LIMIT_MS shortens each exchange's time
// limit. The product program reads none of them.
#include "cli/CommandProgram.h"

#include <QString>

int main(int argc, char** argv)
{
    const QString gateway = qEnvironmentVariable("KOVASIM_TEST_GATEWAY");
    kovasim::CommandProgram program{gateway.section(QLatin1Char(':'), 0, 0),
                                    gateway.section(QLatin1Char(':'), 1).toUShort()};
    program.portable = !qEnvironmentVariableIsSet("KOVASIM_TEST_INSTALLED");
    program.timeLimitMs = qEnvironmentVariableIntValue("KOVASIM_TEST_TIME_LIMIT_MS");
    return kovasim::runSendCommand(argc, argv, program);
}
