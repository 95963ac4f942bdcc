// The window program as the product builds it, pointed at the gateway that KOVASIM_TEST_GATEWAY names
// ("host:port"): the simulator of the tests. Never installed; the product's gateway is a build setting
// that nothing at run time can change.
#include "app/WindowMain.h"

#include <QString>

int main(int argc, char** argv)
{
    const QString gateway = qEnvironmentVariable("KOVASIM_TEST_GATEWAY");
    return kovasim::runWindow(argc, argv, gateway.section(QLatin1Char(':'), 0, 0),
                              gateway.section(QLatin1Char(':'), 1).toUShort());
}
