#!/usr/bin/env bash
# The program as a user meets it after an installation: installed into a staging prefix that only root
# may write, started by a user who is not root on a virtual display, used with the keyboard and the
# mouse against the gateway simulator, and closed. The settings must land in that user's configuration
# directory, and a second start must find the login and the recipient there.
# Usage: installed-copy.sh BUILD-DIR (a build against the simulator on localhost:18080, the demo preset)
set -euo pipefail

build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
readonly port=18080 login=06501234567 password=demo user=nobody
test_name=installed-copy
# shellcheck source=desktop.sh
. "$here/desktop.sh"
chmod 755 "$work"
# The program title, from the executable's name, is the caption of its boxes.
box=kovasim-sms

stage="$work/stage"
cmake --install "$build" --prefix "$stage/usr" >/dev/null
desktop-file-validate "$stage/usr/share/applications/example.kovasim.sms.desktop" ||
    fail "the desktop entry is not valid"
appstreamcli validate --no-net "$stage/usr/share/metainfo/example.kovasim.sms.metainfo.xml" >/dev/null ||
    fail "the AppStream metainfo is not valid"
for file in icons/hicolor/scalable/apps/example.kovasim.sms.svg icons/hicolor/48x48/apps/example.kovasim.sms.png; do
    [ -f "$stage/usr/share/$file" ] || fail "$file is not installed"
done
[ ! -e "$stage/usr/bin/kovasim-gateway-sim" ] || fail "the simulator must not be installed"

home="$work/home"
mkdir -p "$home"
chown "$user" "$home"
"$build/tools/kovasim-gateway-sim" --port "$port" --account "$login:$password" >"$work/sms.jsonl" 2>"$work/sim.log" &
pids+=($!)
await 100 grep -q listening "$work/sim.log" || fail "the simulator did not start"

start_display

# The user's own session: no credential store, so the password is typed; nothing of root's environment.
as_user() {
    setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
        env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@"
}
# The installed program reads no test hook: its window is shown once its file is read, and the password
# the store would bring (there is none here) never overwrites one the user has begun to type.
start_program() {
    as_user "$stage/usr/bin/kovasim-sms" >>"$work/program.log" 2>&1 &
    program=$!
    pids+=("$program")
    await 100 has_window "Kovasim SMS" || fail "the window did not appear"
    window=$(window_named "Kovasim SMS")
}
# Without a credential store a typed password cannot be kept: the program says so before it closes.
close_program() {
    "$here/close-window.py" "$window"
    confirm_box "notice that the password was not stored"
    await_program_end
}

echo "== first start as $user: type everything, send, close"
start_program
type_everything "$login" "$password" "Erste SMS"
send_and_confirm
close_program
options="$home/.config/kovasim-sms/Options.ini"
check_options "$options"
[ -z "$(find "$stage" -name 'Options.ini*')" ] || fail "something was written beside the installed program"

echo "== second start: the login and the recipient come back; only the password is typed"
start_program
at 190 18 && type_text "$password"
pick_recent_recipient
at 150 130 && type_text "Zweite SMS"
send_and_confirm
close_program
last_sms_is "$login" "Zweite SMS" ||
    fail "the second SMS did not go out with the stored login and recipient: $(tail -n 1 "$work/sms.jsonl")"

echo "== the command line finds the same file"
# Read whole before it is searched: grep -q would close the pipe at its first match, under the writer.
dry_run=$(as_user "$stage/usr/bin/kovasim-send" --dry-run 7654321 Hallo) ||
    fail "kovasim-send --dry-run failed: $dry_run"
grep -q "msisdn2=$login&pin=%2A%2A%2A" <<<"$dry_run" || fail "kovasim-send did not take the login from $options"
echo "installed copy: sent twice as $user, closed twice, settings in $options"
