// kovasim-send as it is installed: the built-in gateway, nothing read from the environment but what a
// credential store and the user's folder need.
#include "cli/CommandProgram.h"
#include "session/Gateway.h"

int main(int argc, char** argv)
{
    return kovasim::runSendCommand(argc, argv,
                                   {kovasim::builtInGatewayHost(), kovasim::builtInGatewayPort()});
}
