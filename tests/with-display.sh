#!/usr/bin/env bash
# Runs a command on a virtual display of its own, which ends with it. Wine needs the display before its
# first program starts: the desktop it makes then serves every later window of the same Wine server.
# Usage: with-display.sh COMMAND [ARGUMENTS...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
test_name=with-display
work=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-display.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=desktop.sh
. "$here/desktop.sh"

start_display
status=0
"$@" || status=$?
exit "$status"
