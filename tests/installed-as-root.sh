#!/usr/bin/env bash
# The package build installed into a prefix root may write, started and closed by root: an installed
# program keeps Options.ini in the user's configuration folder whoever starts it, and writes nothing
# beside itself (apt-get remove would leave it behind). kovasim-send finds the same file.
# Usage: installed-as-root.sh BUILD-DIR (the package preset's build)
set -euo pipefail

build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
test_name=installed-as-root
# shellcheck source=desktop.sh
. "$here/desktop.sh"
[ "$(id -u)" -eq 0 ] || { echo "$test_name: needs root, for whom every folder is writable" >&2; exit 1; }

prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(find "$prefix" | sort)
home="$work/home"
mkdir -p "$home"

start_display
# root's own session, without a credential store; nothing of the caller's environment.
as_root() {
    env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@"
}

echo "== started and closed as root from $prefix/bin"
as_root "$prefix/bin/kovasim-sms" >>"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
await 100 has_window "Kovasim SMS" || fail "the window did not appear"
"$here/close-window.py" "$(window_named "Kovasim SMS")"
await_program_end

options="$home/.config/kovasim-sms/Options.ini"
[ "$(cat "$options" 2>/dev/null)" = $'[Userdata]\r\nUsername=\r' ] ||
    fail "the close did not save the empty login in $options: $(ls -la "$home/.config/kovasim-sms" 2>&1)"
printf '[Userdata]\r\nUsername=06501234567\r\n' >"$options"
# Read whole before it is searched: grep -q would close the pipe at its first match, under the writer.
dry_run=$(as_root "$prefix/bin/kovasim-send" --dry-run --prefix 0650 7654321 Hallo) ||
    fail "kovasim-send --dry-run failed: $dry_run"
grep -q "msisdn2=06501234567&" <<<"$dry_run" || fail "kovasim-send did not take the login from $options"

after=$(find "$prefix" | sort)
[ "$after" = "$installed" ] || fail "something was written beside the installed programs:
$(comm -13 <(echo "$installed") <(echo "$after"))"
echo "installed as root: Options.ini in $options, nothing new in $prefix"
