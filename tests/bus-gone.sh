#!/usr/bin/env bash
# The session bus goes away while the credential store is being asked, for the window and for
# kovasim-send: the question fails with its reason, the program goes on and saves what it has to, and the
# whole folder is as it should be afterwards. Each case has a private bus with a real Secret Service
# (gnome-keyring), which is stopped so that the question waits, and then the bus is killed.
# Usage: bus-gone.sh WINDOW-TEST-PROGRAM SEND-TEST-PROGRAM SIMULATOR
set -euo pipefail

window_program=$(realpath "$1")
send_program=$(realpath "$2")
simulator=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
readonly login=06501234567 password=geheim
test_name=bus-gone
# shellcheck source=desktop.sh
. "$here/desktop.sh"
box=Kovasim-sms-test

"$simulator" --port 0 --host 127.0.0.1 --account "$login:$password" >"$work/sms.jsonl" 2>"$work/sim.log" &
pids+=($!)
await 100 grep -q listening "$work/sim.log" || fail "the simulator did not start"
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sim.log")
start_display

# A private session bus with an unlocked keyring in a home of its own, for the rest of the case; sets
# bus_pid and keyring_pid.
start_bus() {
    local scratch=$1
    mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" && mkdir -m 700 "$scratch/runtime"
    export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
        XDG_RUNTIME_DIR="$scratch/runtime"
    unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_KEYRING_CONTROL
    local started
    started=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=${started%%$'\n'*}
    bus_pid=${started##*$'\n'}
    pids+=("$bus_pid")
    printf '%s' kovasim-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
        fail "gnome-keyring-daemon did not start"
    gdbus wait --session --timeout 15 org.freedesktop.secrets || fail "no Secret Service on the private bus"
    keyring_pid=$(bus_pid_of org.freedesktop.secrets)
    pids+=("$keyring_pid")
}
bus_pid_of() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID "$1" | sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
}
# Whether the process has a connection of its own on the bus: the one its question to the store uses.
on_the_bus() {
    local name
    for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
        [ "$(bus_pid_of "$name" 2>/dev/null)" = "$1" ] && return 0
    done
    return 1
}
# The store stops answering; once the program has asked it, the bus goes away.
kill_bus_once_asked() {
    await "$step_bound" on_the_bus "$1" || fail "the program never reached the bus"
    kill "$bus_pid"
    kill -CONT "$keyring_pid" 2>/dev/null || true
    kill "$keyring_pid" 2>/dev/null || true
    await "$step_bound" has_ended "$bus_pid" || fail "the bus did not end"
}
# The folder as a user's folder is, beside the program: the options with lines of the user's, a copy, a
# note; everything is compared afterwards with what it should be.
fill_folder() {
    local folder=$1
    mkdir -p "$folder/Sicherung"
    printf '; meine Einstellungen\r\n[Userdata]\r\nUsername=%s\r\nTheme=dunkel\r\n[Fremd]\r\nA=1\r\n' "$login" \
        >"$folder/Options.ini"
    cp "$folder/Options.ini" "$folder/Options.ini.backup"
    printf 'Notiz\n' >"$folder/Sicherung/notiz.txt"
    chmod 640 "$folder/Options.ini"
}
# The folder compared whole: every file's path, mode and bytes, the program's copy aside.
listing() {
    (cd "$1" && find . -path ./program -prune -o -printf '%P %y %m\n' | sort &&
        find . -path ./program -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
}
check_folder() {
    local folder=$1 expected_options=$2
    local expected="$work/expected"
    rm -rf "$expected" && mkdir -p "$expected"
    fill_folder "$expected"
    printf '%b' "$expected_options" >"$expected/Options.ini"
    chmod 640 "$expected/Options.ini"
    diff <(listing "$expected") <(listing "$folder") >"$work/folder.diff" ||
        fail "the folder is not as it should be: $(cat "$work/folder.diff")"
}

echo "== the window: the bus goes while the options load asks for the password"
folder="$work/window"
mkdir -p "$folder" && fill_folder "$folder"
cp "$window_program" "$folder/program"
start_bus "$work/window-bus"
kill -STOP "$keyring_pid"
KOVASIM_TEST_GATEWAY="127.0.0.1:$port" QT_QPA_PLATFORM=xcb "$folder/program" >>"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
kill_bus_once_asked "$program"
await "$step_bound" has_window "Kovasim SMS" || fail "the window did not appear"
is_running "$program" || fail "the window ended with the bus"
window=$(window_named "Kovasim SMS")
# The user goes on: another login, typed over the one loaded, and the window closed.
at 96 18 && xdotool key ctrl+a && type_text 06509999999
"$here/close-window.py" "$window"
await_program_end
check_folder "$folder" '; meine Einstellungen\r\n[Userdata]\r\nUsername=06509999999\r\nTheme=dunkel\r\n[Fremd]\r\nA=1\r\n'

echo "== kovasim-send: the bus goes while the save asks the store to keep the password"
folder="$work/send"
mkdir -p "$folder" && fill_folder "$folder"
cp "$send_program" "$folder/program"
printf '%s\n' "$password" >"$work/password" && chmod 600 "$work/password"
start_bus "$work/send-bus"
kill -STOP "$keyring_pid"
KOVASIM_TEST_GATEWAY="127.0.0.1:$port" "$folder/program" --password-file "$work/password" --save-password \
    --prefix 0650 7654321 Hallo >"$work/send.out" 2>"$work/send.err" &
program=$!
pids+=("$program")
kill_bus_once_asked "$program"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "kovasim-send ended with $status after a sent SMS: $(cat "$work/send.err")"
grep -q "Das Passwort wurde nicht gespeichert\|Es wurde nicht gespeichert" "$work/send.err" ||
    fail "kovasim-send did not say that the password was not stored: $(cat "$work/send.err")"
check_folder "$folder" '; meine Einstellungen\r\n[Userdata]\r\nUsername=06501234567\r\nTheme=dunkel\r\n[Fremd]\r\nA=1\r\n[To]\r\nNumber1=0043650 7654321\r\n'
echo "bus-gone: passed"
