/*
 * Runs the window program with the built-in gateway's host and port.
 */
#include "app/WindowMain.h"
#include "session/Gateway.h"

int main(int argc, char** argv)
{
    return kovasim::runWindow(argc, argv, kovasim::builtInGatewayHost(), kovasim::builtInGatewayPort());
}
