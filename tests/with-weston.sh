#!/usr/bin/env bash
# Runs a command as a client of a real Wayland compositor of its own: weston's headless backend, drawing
# with pixman so that a picture of it shows what a user would see, at the given output scale. Qt runs
# natively on it (QT_QPA_PLATFORM=wayland) and draws its own caption bar, as on GNOME's Wayland session.
# The compositor offers its screenshot protocol (--debug), for weston-screenshooter.
# Usage: with-weston.sh SCALE COMMAND [ARGUMENTS...]
set -euo pipefail

scale=$1
shift
runtime=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-weston.XXXXXX")
chmod 700 "$runtime"
cat >"$runtime/weston.ini" <<'END'
[core]
idle-time=0
[shell]
panel-position=none
background-color=0xff204060
locking=false
animation=none
startup-animation=none
close-animation=none
focus-animation=none
END
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
    --scale="$scale" --socket=wayland-kovasim --shell=desktop-shell.so --idle-time=0 \
    --config="$runtime/weston.ini" --debug --log="$runtime/weston.log" </dev/null >/dev/null 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null || true; wait "$weston" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
    [ -S "$runtime/wayland-kovasim" ] && break
    kill -0 "$weston" 2>/dev/null || { echo "with-weston.sh: weston ended: $(cat "$runtime/weston.log")" >&2; exit 1; }
    sleep 0.1
done
[ -S "$runtime/wayland-kovasim" ] || { echo "with-weston.sh: weston did not start" >&2; exit 1; }

status=0
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-kovasim QT_QPA_PLATFORM=wayland "$@" || status=$?
exit "$status"
