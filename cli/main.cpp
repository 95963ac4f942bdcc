/*
 * Runs the send command against the built-in gateway, returning its status.
 */
#include "cli/CommandMain.h"
#include "session/Gateway.h"

int main(int argc, char** argv)
{
    return kovasim::runSendCommand(argc, argv, kovasim::builtInGatewayHost(), kovasim::builtInGatewayPort());
}
