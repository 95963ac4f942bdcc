// The window program as the tests run it, never installed: pointed at the gateway that
// KOVASIM_TEST_GATEWAY names ("host:port"), the simulator of the tests. KOVASIM_TEST_INSTALLED makes it
// use Options.ini as an installed program does; KOVASIM_REPORT_READY has it say when typing may begin.
// The product program reads none of these: its gateway and its place for Options.ini are the build's.
#include "app/WindowProgram.h"

#include <QString>

int main(int argc, char** argv)
{
    const QString gateway = qEnvironmentVariable("KOVASIM_TEST_GATEWAY");
    kovasim::WindowProgram program{gateway.section(QLatin1Char(':'), 0, 0),
                                   gateway.section(QLatin1Char(':'), 1).toUShort()};
    program.portable = !qEnvironmentVariableIsSet("KOVASIM_TEST_INSTALLED");
    program.reportReady = qEnvironmentVariableIsSet("KOVASIM_REPORT_READY");
    return kovasim::runWindow(argc, argv, program);
}
