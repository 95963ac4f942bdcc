#!/usr/bin/env bash
# The Windows download as a user gets it: the sums published beside it hold, the zip unpacks into one folder
# that holds exactly what its read-me names, the sums inside hold, the licence is the project's, and the
# programs from it start under Wine: both say their version (the one the read-me names) from a console, and
# the window opens on the display and closes again.
# Run inside tests/with-display.sh and tests/with-wine.sh. Usage: windows-release.sh RELEASE-DIR
set -euo pipefail

release=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# Wine starts a 20 MB program and its first window slowly: bounds in tenths of a second.
readonly start_bound=600
step_bound=300
test_name=windows-release
# shellcheck source=desktop.sh
. "$here/desktop.sh"
[ -n "${DISPLAY:-}" ] || fail "needs the display Wine started on (tests/with-display.sh around tests/with-wine.sh)"

zips=("$release"/kovasim-sms-*-windows-x64.zip)
[ "${#zips[@]}" -eq 1 ] && [ -f "${zips[0]}" ] || fail "not one Windows zip in $release: ${zips[*]}"
zip=$(basename "${zips[0]}")
name=${zip%.zip}
version=${name#kovasim-sms-}
version=${version%-windows-x64}
(cd "$release" && sha256sum --check --strict --quiet SHA256SUMS) || fail "the published sums do not hold"
grep -q " $zip\$" "$release/SHA256SUMS" || fail "SHA256SUMS has no sum for $zip"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$release/$zip")
[ "$(ls -A "$work/unpacked")" = "$name" ] || fail "the zip does not unpack into the one folder $name: $(ls -A "$work/unpacked")"
folder="$work/unpacked/$name"

# Windows texts: a byte order mark and CRLF line ends, which the checks below read past.
text() { sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$1"; }
readme=$(text "$folder/LIESMICH.txt")
[ "$(head -c 3 "$folder/LIESMICH.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LIESMICH.txt has no byte order mark"
[ "$(grep -c $'\r$' "$folder/LIESMICH.txt")" -eq "$(wc -l <"$folder/LIESMICH.txt")" ] || fail "LIESMICH.txt has lines without CRLF"

# The files its list names (two blanks, a name; continuations are indented deeper), and no other.
named=$(awk '/^In diesem Archiv:/ {inside = 1; next} inside && /^[^ ]/ {exit}
    inside && match($0, /^  [^ ]+/) {print substr($0, 3, RLENGTH - 2)}' <<<"$readme" | sort)
present=$(cd "$folder" && find . -mindepth 1 -printf '%P\n' | sort)
[ -n "$named" ] && [ "$named" = "$present" ] || fail "LIESMICH.txt names other files than the zip holds:
named:
$named
in the zip:
$present"
grep -qF "Kovasim SMS $version für Windows" <<<"$readme" || fail "LIESMICH.txt names another version than $version"
for published in "$zip" "kovasim-sms-$version-source.tar.gz"; do
    grep -qF "$published" <<<"$readme" || fail "LIESMICH.txt does not name $published"
    grep -q " $published\$" "$release/SHA256SUMS" || fail "$published, which LIESMICH.txt names, is not published beside the zip"
done

# The sums inside cover every other file and hold.
summed=$(text "$folder/SHA256SUMS.txt" | awk '{print $2}' | sort)
[ "$summed" = "$(grep -vx SHA256SUMS.txt <<<"$present")" ] || fail "SHA256SUMS.txt does not cover the other files: $summed"
(cd "$folder" && text SHA256SUMS.txt | sha256sum --check --strict --quiet) || fail "the sums in SHA256SUMS.txt do not hold"
cmp -s <(text "$folder/LICENSE.txt") "$here/../LICENSE" || fail "LICENSE.txt is not the project's licence"

echo "== the programs from the zip under Wine"
for program in kovasim-sms kovasim-send; do
    said=$(wine "$folder/$program.exe" --version 2>"$work/program.log" | tr -d '\r') ||
        fail "$program.exe --version failed"
    [ "$said" = "$program $version" ] || fail "$program.exe --version said: $said"
done
# The product's window, for the operator's gateway: it opens, and a close request ends it well.
wine "$folder/kovasim-sms.exe" >>"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
await "$start_bound" has_window "Kovasim SMS" || fail "the window of kovasim-sms.exe from the zip did not appear"
"$here/close-window.py" "$(window_named "Kovasim SMS")"
await_program_end
echo "windows release: $zip holds what LIESMICH.txt names, its sums hold, both programs said $version under Wine and the window opened and closed"
