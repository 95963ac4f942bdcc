# Shared by the tests that drive a real program on a virtual display with the mouse and the keyboard.
# Source it after setting test_name (for messages and the scratch directory). It makes the scratch
# directory $work (where sim.log, program.log and sms.jsonl are looked for) and ends every process in
# $pids on exit. A test that sends sets box (the outcome box's caption) and may set step_bound.

work=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-$test_name.XXXXXX")
pids=()
# A process that has ended but is not yet reaped (by us, or by whoever adopted a forked daemon) counts as
# ended.
is_running() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) && [ "${state%% *}" != Z ]
}
# Each process is waited for (a few seconds at most), so that none of a test's outlives it.
end_desktop_test() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do is_running "$pid" || break; sleep 0.1; done
    done
    rm -rf "$work"
}
trap end_desktop_test EXIT
# Tenths of a second that a step (a send, a box, a close) may take.
step_bound=${step_bound:-100}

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
# A virtual display of its own, for the rest of the test, of screen_size (640x480 unless set). A key held
# down repeats after 250 ms, every 33 ms. The server never resets: by default it does whenever its last
# client leaves, and the tests' own probes (xprop, xdotool) come and go all the time; a reset closes every
# connection still being set up, so a window manager or the program starting then could not open the
# display.
start_display() {
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${screen_size:-640x480}x24" -ardelay 250 \
        -arinterval 33 3>"$work/display" 2>/dev/null &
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
# Answers the open box called $box with Return.
confirm_box() {
    await "$step_bound" has_window "$box" || fail "no $1"
    xdotool windowfocus --sync "$(window_named "$box")" key Return
    await "$step_bound" has_no_window "$box" || fail "the $1 did not close"
}
# Sends with what the fields hold, waits for the simulator to take the SMS and closes the outcome box.
send_and_confirm() {
    local before
    before=$(wc -l <"$work/sms.jsonl")
    at 150 204
    await "$step_bound" more_sms_than "$before" || fail "no SMS reached the simulator"
    confirm_box "outcome box"
}
# The test program's lines saying that its window is shown and its options loaded (KOVASIM_REPORT_READY).
ready_lines() {
    local count
    count=$(grep -c "kovasim-sms: ready" "$work/program.log" 2>/dev/null || true)
    echo "${count:-0}"
}
more_ready_lines_than() { [ "$(ready_lines)" -gt "$1" ]; }
# Waits for $program to end, well.
has_ended() { ! is_running "$1"; }
await_program_end() {
    await "$step_bound" has_ended "$program" || fail "the window did not close"
    wait "$program" || fail "the program ended with an error"
}
# Every field of a first start: LOGIN, PASSWORD, the recipient 0650 7654321 and TEXT.
type_everything() {
    at 96 18 && type_text "$1"
    at 190 18 && type_text "$2"
    at 80 50 && type_text 0650
    at 180 50 && type_text 7654321
    at 150 130 && type_text "$3"
}
# The recent recipients list's one entry.
pick_recent_recipient() { at 150 74 && xdotool key Down Return; }
# Whether the simulator's last SMS came from LOGIN to 0043650 7654321 with the one line TEXT.
last_sms_is() {
    tail -n 1 "$work/sms.jsonl" |
        grep -q "\"from\":\"$1\".*\"precode\":\"0043650\",\"recipient\":\"7654321\",\"text\":\"$2\\\\r\""
}
# Options.ini after a first send, whole: the login and the recipient, nothing else, never the password.
check_options() {
    [ -f "$1" ] || fail "no $1 after the close"
    cmp -s "$1" <(printf '[Userdata]\r\nUsername=%s\r\n[To]\r\nNumber1=0043650 7654321\r\n' "$login") ||
        fail "$1 is not the login and the recipient alone: $(od -c "$1" | head -n 20)"
}
