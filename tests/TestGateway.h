#pragma once

// The gateway simulator the session tests talk to: GatewaySim in this process, or, where the tests are
// built as Windows programs that run under Wine and cannot hold the Linux-only server, a native simulator
// in its own process, driven over its control connection (tests/with-simulator.sh starts it).
#ifdef KOVASIM_REMOTE_SIMULATOR
#include "RemoteGatewaySim.h"
using TestGatewaySim = RemoteGatewaySim;
#else
#include "GatewaySim.h"
using TestGatewaySim = GatewaySim;
#endif
