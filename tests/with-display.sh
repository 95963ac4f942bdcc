#!/usr/bin/env bash
# Runs a command on a virtual display of its own, which ends with it. Wine needs the display before its
# first program starts: the desktop it makes then serves every later window of the same Wine server.
# Usage: with-display.sh COMMAND [ARGUMENTS...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
test_name=with-display
# shellcheck source=desktop.sh
. "$here/desktop.sh"

start_display
status=0
"$@" || status=$?
exit "$status"
