# Shared by the tests that drive a real program on a virtual display with the mouse and the keyboard.
# Source it after setting: test_name (for messages), work (the scratch directory, where sim.log,
# program.log and sms.jsonl are looked for) and pids (an array of processes to end on exit).

fail() {
    echo "$test_name: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "${TMPDIR:-/tmp}/$test_name-failure.png" 2>/dev/null &&
        echo "  the screen: ${TMPDIR:-/tmp}/$test_name-failure.png" >&2
    [ -f "$work/sim.log" ] && sed 's/^/  simulator: /' "$work/sim.log" >&2
    [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
    exit 1
}
# Waits up to BOUND tenths of a second for a command to succeed.
await() {
    local bound=$1
    shift
    for _ in $(seq "$bound"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
# A virtual display of its own, for the rest of the test.
start_display() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>/dev/null &
    pids+=($!)
    await 100 test -s "$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work/display")"
}
# A shown window with that title (Qt's helper windows and a closed list's popup are not).
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { test -n "$(window_named "$1")"; }
has_no_window() { test -z "$(window_named "$1")"; }
more_sms_than() { test "$(wc -l <"$work/sms.jsonl")" -gt "$1"; }
# A click at a place in the client area of $window, and typing into whatever has the focus.
at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
type_text() { xdotool type --delay 20 "$1"; }
