#!/bin/sh
# Runs one test program in a network of its own that has only the loopback interface: the gateway
# simulator on 127.0.0.1 is there, and every other address is unreachable, for real. Needs the right to
# make a network namespace (root, as in CI); elsewhere the program runs as it is and skips what needs it.
# Usage: in-private-network.sh TEST-PROGRAM [ARGUMENTS...]
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 TEST-PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && KOVASIM_TEST_PRIVATE_NETWORK=1 exec "$@"' in-private-network "$@"
fi
echo "in-private-network.sh: no network namespace here; rows that need one are skipped" >&2
exec "$@"
