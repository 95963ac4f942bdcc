#!/usr/bin/env bash
# The Windows program as its users run it: a portable copy of the .exe alone in a folder of its own,
# started under Wine on a virtual display, used with the mouse and the keyboard against the native gateway
# simulator, and closed. Options.ini must land beside the .exe, the password in Credential Manager and
# nowhere else, and a second start must send with both without the password being typed again.
# Run inside tests/with-display.sh and tests/with-wine.sh, in that order. Usage: windows-exe.sh WINDOWS-BUILD-DIR SIMULATOR [SCREENSHOT.png]
set -euo pipefail

build=$(realpath "$1")
simulator=$(realpath "$2")
screenshot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
readonly login=06501234567 password=geheim-4711
# Wine starts a 20 MB program and its first window slowly: bounds in tenths of a second.
readonly start_bound=600
step_bound=300
test_name=windows-exe
# shellcheck source=desktop.sh
. "$here/desktop.sh"

portable="$work/portable"
mkdir -p "$portable"
cp "$build/kovasim-sms-test.exe" "$build/kovasim-send-test.exe" "$portable/"

"$simulator" --port 0 --host 127.0.0.1 --account "$login:$password" >"$work/sms.jsonl" 2>"$work/sim.log" &
pids+=($!)
await 100 grep -q listening "$work/sim.log" || fail "the simulator did not start"
port=$(sed -n 's/.*listening on [^ ]*:\([0-9]*\).*/\1/p' "$work/sim.log" | head -n 1)
[ -n "$port" ] || fail "the simulator named no port: $(cat "$work/sim.log")"

[ -n "${DISPLAY:-}" ] || fail "needs the display Wine started on (tests/with-display.sh around tests/with-wine.sh)"

# The outcome box takes its caption from the executable's name.
box=kovasim-sms-test
start_program() {
    local starts
    starts=$(ready_lines)
    # Wine's GDI paints no text in line edits; the FreeType engine, which Qt has on Windows too, does.
    WINEQT_QPA_PLATFORM=windows:fontengine=freetype KOVASIM_TEST_GATEWAY="127.0.0.1:$port" KOVASIM_REPORT_READY=1 \
        wine "$portable/kovasim-sms-test.exe" >>"$work/program.log" 2>&1 &
    program=$!
    pids+=("$program")
    await "$start_bound" has_window "Kovasim SMS" || fail "the window did not appear"
    window=$(window_named "Kovasim SMS")
    # The options load asks Credential Manager.
    await "$start_bound" more_ready_lines_than "$starts" || fail "the window did not finish its options load"
}
close_program() {
    "$here/close-window.py" "$window"
    await_program_end
}

echo "== first start: type everything, send, close"
start_program
type_everything "$login" "$password" "Erste SMS"
if [ -n "$screenshot" ]; then
    import -window "$window" "$screenshot"
    echo "saved $screenshot"
fi
send_and_confirm
close_program
check_options "$portable/Options.ini"
! grep -rq "$password" "$portable" || fail "the password is in a file beside the .exe"

echo "== second start: the login and the recipient from Options.ini, the password from Credential Manager"
start_program
pick_recent_recipient
at 150 130 && type_text "Zweite SMS"
send_and_confirm
close_program
last_sms_is "$login" "Zweite SMS" ||
    fail "the second SMS did not go out with the stored login, password and recipient: $(tail -n 1 "$work/sms.jsonl")"
echo "== the command line beside it: the same Options.ini and the same Credential Manager entry"
sent=$(KOVASIM_TEST_GATEWAY="127.0.0.1:$port" wine "$portable/kovasim-send-test.exe" 7654321 Dritte SMS 2>&1) ||
    fail "kovasim-send.exe did not send: $sent"
[ "$(tr -d '\r' <<<"$sent")" = "SMS gesendet" ] || fail "kovasim-send.exe said: $sent"
last_sms_is "$login" "Dritte SMS" ||
    fail "kovasim-send.exe sent something else: $(tail -n 1 "$work/sms.jsonl")"

echo "== kovasim-send.exe's German: UTF-8 through a pipe, wide text to a console"
help_text=$(wine "$portable/kovasim-send-test.exe" --help 2>&1) || fail "kovasim-send.exe --help failed: $help_text"
grep -q "Vorwahl des Empfängers" <<<"$help_text" ||
    fail "kovasim-send.exe --help through a pipe: $(grep -a "Vorwahl des Empf" <<<"$help_text")"
# Windows' own words: the Task Scheduler, %APPDATA% and %ERRORLEVEL%; nothing of cron or a shell.
for word in "Aufgabenplanung" "schtasks /Create" "%APPDATA%" "%ERRORLEVEL%"; do
    grep -qF -- "$word" <<<"$help_text" || fail "kovasim-send.exe --help does not speak of $word"
done
for word in "cron" "chmod" "df -h" "~/" 'case $?'; do
    ! grep -qF -- "$word" <<<"$help_text" || fail "kovasim-send.exe --help speaks of $word, which Windows has not"
done
# On a terminal Wine gives the program a console, which shows what it is given in the terminal's UTF-8
# (between terminal control sequences, which are taken out here).
on_console() {
    { LC_ALL=C.UTF-8 script -qec "wine $(printf '%q ' "$@")" /dev/null </dev/null 2>&1 || true; } |
        sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r'
}
console_text=$(on_console "$portable/kovasim-send-test.exe" --help)
grep -q "Vorwahl des Empfängers" <<<"$console_text" ||
    fail "kovasim-send.exe --help on a console: $(grep -a "Vorwahl des Empf" <<<"$console_text")"
console_error=$(on_console "$portable/kovasim-send-test.exe" --passwort 7654321)
grep -q "\[TEXT …\]; mehr mit --help\." <<<"$console_error" ||
    fail "kovasim-send.exe's usage message on a console: $console_error"

echo "== the operator build: it starts, shows its window and ends cleanly"
operator="$work/operator"
mkdir -p "$operator"
cp "$build/kovasim-sms.exe" "$operator/"
WINEQT_QPA_PLATFORM=windows:fontengine=freetype wine "$operator/kovasim-sms.exe" >>"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
await "$start_bound" has_window "Kovasim SMS" || fail "the operator build's window did not appear"
window=$(window_named "Kovasim SMS")
close_program
[ -f "$operator/Options.ini" ] || fail "the operator build wrote no Options.ini beside itself"

echo "windows exe: the window sent twice under Wine and closed twice, the command line once; Options.ini beside the .exe, the password in Credential Manager; kovasim-send.exe's umlauts through a pipe and on a console; the operator build started and closed"
