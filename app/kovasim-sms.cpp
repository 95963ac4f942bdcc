// The window program as it is installed: the built-in gateway, nothing read from the environment.
#include "app/WindowProgram.h"
#include "session/Gateway.h"

int main(int argc, char** argv)
{
    return kovasim::runWindow(argc, argv, {kovasim::builtInGatewayHost(), kovasim::builtInGatewayPort()});
}
