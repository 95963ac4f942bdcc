#!/usr/bin/env bash
# The Debian package as apt would take it on a fresh Debian 12: only the programs and their desktop
# files, the Qt 6 and QtKeychain libraries as dependencies, and nothing apt could not resolve.
# Usage: debian-package.sh PACKAGE.deb
set -euo pipefail

package=$(realpath "$1")
fail() {
    echo "debian-package: $*" >&2
    exit 1
}

expected="./usr/bin/kovasim-send
./usr/bin/kovasim-sms
./usr/share/applications/example.kovasim.sms.desktop
./usr/share/icons/hicolor/16x16/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/256x256/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/32x32/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/48x48/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/scalable/apps/example.kovasim.sms.svg
./usr/share/metainfo/example.kovasim.sms.metainfo.xml"
files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "the package holds other files than the programs and their desktop files:
$files"

depends=$(dpkg-deb -f "$package" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6keychain1; do
    grep -q "$library" <<<"$depends" || fail "$library is not among the dependencies: $depends"
done

# Resolved against this machine's Debian 12 archive, without installing anything.
apt-get install --simulate -q "$package" >/dev/null || fail "apt cannot install $package"
echo "debian package: $(basename "$package"), $(wc -l <<<"$files") files, depends on: $depends"
