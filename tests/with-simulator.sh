#!/bin/sh
# Runs a command beside a native gateway simulator in control mode and names it to the command in
# KOVASIM_TEST_SIMULATOR_CONTROL: how tests that cannot hold the Linux-only simulator themselves (Windows
# programs under Wine, or tst_session_remote) get theirs. The simulator stops with the command; its own
# messages pass on to stderr. Inside in-private-network.sh it shares that network, as it must.
# Usage: with-simulator.sh SIMULATOR COMMAND [ARGUMENTS...]
set -eu

if [ "$#" -lt 2 ]; then
    echo "usage: $0 SIMULATOR COMMAND [ARGUMENTS...]" >&2
    exit 2
fi
simulator=$1
shift
# How long the simulator may take to name its control port.
start_bound=10

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-simulator.XXXXXX")
simulator_pid=""
forwarder_pid=""
cleanup() {
    if [ -n "$simulator_pid" ]; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
    fi
    if [ -n "$forwarder_pid" ]; then
        wait "$forwarder_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator's stderr comes through a pipe: the first line names the control port, the rest is passed
# on while the command runs. A file would do without the reader, but then nothing would end the wait.
mkfifo "$scratch/stderr"
"$simulator" --control-port 0 2>"$scratch/stderr" &
simulator_pid=$!
exec 3<"$scratch/stderr"
# sh's read takes a pipe byte by byte, so nothing after the first line is lost to it.
first_line=$(timeout "$start_bound" sh -c 'IFS= read -r line && printf "%s" "$line"' <&3) || true
case $first_line in
"kovasim-gateway-sim control on "*)
    address=${first_line#kovasim-gateway-sim control on }
    ;;
*)
    echo "with-simulator.sh: $simulator named no control port within $start_bound s: $first_line" >&2
    exit 1
    ;;
esac
cat <&3 >&2 &
forwarder_pid=$!
exec 3<&-

export KOVASIM_TEST_SIMULATOR_CONTROL="$address"
status=0
"$@" || status=$?
exit "$status"
