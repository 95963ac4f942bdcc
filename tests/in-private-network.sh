#!/bin/sh
# Runs one test program in a network of its own that has only the loopback interface: the gateway
# simulator on 127.0.0.1 is there, and every other address is unreachable, for real. Needs the right to
# make a network namespace (root, as in CI); elsewhere the program runs as it is and skips what needs it.
#
# With a mount namespace and nftables as well, the network also has a gateway name with two addresses,
# ::1 first and 127.0.0.1 second as the resolver orders them, and two ports on which one of them never
# answers (its packets are dropped): KOVASIM_TEST_TWO_ADDRESS_NAME, KOVASIM_TEST_FIRST_SILENT_PORT (::1 is
# silent there) and KOVASIM_TEST_SECOND_SILENT_PORT (127.0.0.1 is). The name lives in a copy of
# /etc/hosts that only this namespace sees.
# Usage: in-private-network.sh TEST-PROGRAM [ARGUMENTS...]
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 TEST-PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

two_address_name=two-addresses.kovasim.test
first_silent_port=18091
second_silent_port=18092

if [ "${KOVASIM_PRIVATE_NETWORK_SETUP:-}" = 1 ]; then
    # Here inside the new namespaces, run again by the branch below.
    unset KOVASIM_PRIVATE_NETWORK_SETUP
    ip link set lo up
    if command -v nft >/dev/null 2>&1 &&
        nft -f - <<EOF; then
table inet kovasim-test {
    chain output {
        type filter hook output priority 0; policy accept;
        ip6 daddr ::1 tcp dport $first_silent_port drop
        ip daddr 127.0.0.1 tcp dport $second_silent_port drop
    }
}
EOF
        hosts=$(mktemp "${TMPDIR:-/tmp}/kovasim-hosts.XXXXXX")
        {
            cat /etc/hosts
            echo "::1 $two_address_name"
            echo "127.0.0.1 $two_address_name"
        } >"$hosts"
        chmod 644 "$hosts"
        # The mount keeps the file for as long as the namespace lives.
        mount --bind "$hosts" /etc/hosts
        rm -f "$hosts"
        export KOVASIM_TEST_TWO_ADDRESS_NAME="$two_address_name"
        export KOVASIM_TEST_FIRST_SILENT_PORT="$first_silent_port"
        export KOVASIM_TEST_SECOND_SILENT_PORT="$second_silent_port"
    else
        echo "in-private-network.sh: no nftables here; rows that need a name with two addresses are skipped" >&2
    fi
    KOVASIM_TEST_PRIVATE_NETWORK=1 exec "$@"
fi

if unshare --net --mount true 2>/dev/null; then
    KOVASIM_PRIVATE_NETWORK_SETUP=1 exec unshare --net --mount "$0" "$@"
fi
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && KOVASIM_TEST_PRIVATE_NETWORK=1 exec "$@"' in-private-network "$@"
fi
echo "in-private-network.sh: no network namespace here; rows that need one are skipped" >&2
exec "$@"
