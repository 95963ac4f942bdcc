#!/usr/bin/env bash
# The package with only what it pulls in: a root of its own that holds the package and its dependencies
# from Debian's archive, unpacked and nothing else (no recommendation, no shell), and in it the installed
# window started as an unprivileged user on a real X display of its own, as on a desktop installed with
# --no-install-recommends. The window must show; kovasim-send must answer; the library QtKeychain loads
# for the password store must be there.
# Usage: package-root.sh PACKAGE.deb   (as root: mmdebstrap and chroot need it)
set -euo pipefail

package=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "package-root: skipped, making a root and entering it needs root"
    exit 0
fi
"$here/../scripts/install-deps" mmdebstrap xvfb xdotool >/dev/null
test_name=package-root
# shellcheck source=desktop.sh
. "$here/desktop.sh"
root="$work/root"

SECONDS=0
# The package must lie at the same path inside the root, where apt hands it to dpkg.
mmdebstrap --quiet --mode=root --variant=extract \
    --setup-hook="mkdir -p \"\$1$(dirname "$package")\" && cp \"$package\" \"\$1$package\"" \
    --include="$package" bookworm "$root" || fail "mmdebstrap could not make a root with $package"
made=$SECONDS
for file in usr/bin/kovasim-sms usr/bin/kovasim-send; do
    [ -x "$root/$file" ] || fail "$file is not in the root"
done
ls "$root"/usr/lib/*/libsecret-1.so.0 >/dev/null 2>&1 || fail "libsecret, which the password store loads, is not in the root"
[ ! -e "$root/usr/share/doc/qt6-qpa-plugins" ] || fail "the root holds a recommended package"
mkdir -p "$root/tmp/home"
chmod 1777 "$root/tmp" && chown nobody "$root/tmp/home"

# Inside: no shell, no environment but this; the X server's abstract socket is reached without a mount.
in_root() {
    env -i PATH=/usr/bin:/usr/sbin HOME=/tmp/home LANG=C.UTF-8 DISPLAY="${DISPLAY:-}" \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent chroot --userspec=65534:65534 "$root" "$@"
}
version=$(in_root /usr/bin/kovasim-send --version) || fail "kovasim-send --version failed in the root"

start_display
in_root /usr/bin/kovasim-sms >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
await 100 has_window "Kovasim SMS" ||
    fail "the window did not appear with only what the package depends on"
kill "$program"
echo "package root: made in ${made} s from the package and its dependencies; $version answers, the window shows" \
    "on X11 (${SECONDS} s in all)"
