#!/bin/sh
# Runs a command with a Wine prefix of its own, made fresh and removed afterwards, whose server lives as
# long as the command: nothing of the user's own Wine is used or changed, and every Windows program of the
# command meets the same registry and Credential Manager.
# Usage: with-wine.sh COMMAND [ARGUMENTS...]
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
    exit 2
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-wine.XXXXXX")
# No debug chatter; no Mono or Gecko installers (nothing here needs .NET or HTML); no menu entries.
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server and Wine's own services are kept running between the programs, so each start does not pay for
# them. Started here with no output of their own: else the first test would start them, and they would
# hold that test's output open until the end.
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1
status=0
"$@" || status=$?
exit "$status"
