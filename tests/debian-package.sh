#!/usr/bin/env bash
# The Debian package as apt and Debian's own checks take it on a fresh Debian 12: only the programs, their
# manual pages, licence, changelog and desktop files; the Qt 6 and QtKeychain libraries as dependencies;
# nothing apt could not resolve; no error or warning from lintian; one version everywhere it is written.
# Usage: debian-package.sh PACKAGE.deb
set -euo pipefail

package=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() {
    echo "debian-package: $*" >&2
    exit 1
}
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-debian-package.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT

expected="./usr/bin/kovasim-send
./usr/bin/kovasim-sms
./usr/share/applications/example.kovasim.sms.desktop
./usr/share/doc/kovasim-sms/changelog.gz
./usr/share/doc/kovasim-sms/copyright
./usr/share/icons/hicolor/16x16/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/256x256/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/32x32/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/48x48/apps/example.kovasim.sms.png
./usr/share/icons/hicolor/scalable/apps/example.kovasim.sms.svg
./usr/share/man/de/man1/kovasim-send.1.gz
./usr/share/man/de/man1/kovasim-sms.1.gz
./usr/share/man/man1/kovasim-send.1.gz
./usr/share/man/man1/kovasim-sms.1.gz
./usr/share/metainfo/example.kovasim.sms.metainfo.xml"
files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "the package holds other files than expected:
$files"

# What the programs link, and libsecret, which QtKeychain loads without linking it; the Wayland plugin and
# a keyring recommended.
depends=$(dpkg-deb -f "$package" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6keychain1 libsecret-1-0; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "$library is not among the dependencies: $depends"
done
recommends=$(dpkg-deb -f "$package" Recommends)
for recommended in "gnome-keyring | libkf5wallet-bin" qt6-wayland; do
    grep -qF "$recommended" <<<"$recommends" || fail "$recommended is not recommended: $recommends"
done

# Resolved against this machine's Debian 12 archive, without installing anything.
apt-get install --simulate -q "$package" >/dev/null || fail "apt cannot install $package"

# Every error and warning fails. None is accepted today; one that has to stay is named here with its reason
# (lintian --suppress-tags). Infos that stay: binary-has-unneeded-section .comment (CPack strips without
# arguments, and the C runtime's objects carry the section whatever the compiler is told), and
# typo-in-manual-page for the German "Programm", which lintian's English word list takes for a misspelling.
lintian --fail-on error,warning "$package" || fail "lintian finds errors or warnings (above)"

# One version: the package's, the changelog's latest entry, the manual pages' and the AppStream release.
dpkg-deb -x "$package" "$unpacked"
version=$(dpkg-deb -f "$package" Version)
changelog_version=$(dpkg-parsechangelog -l "$unpacked/usr/share/doc/kovasim-sms/changelog.gz" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, the package $version"
for page in "$unpacked"/usr/share/man/man1/*.1.gz "$unpacked"/usr/share/man/de/man1/*.1.gz; do
    zcat "$page" | grep -q "^\.TH .* \"Kovasim SMS $version\"" ||
        fail "$(basename "$page") names another version than $version: $(zcat "$page" | grep '^\.TH')"
done
grep -q "<release version=\"$version\"" "$unpacked/usr/share/metainfo/example.kovasim.sms.metainfo.xml" ||
    fail "the AppStream metainfo has no release $version"

# Installed with nothing but what it depends on (no recommendation, as --no-install-recommends and minimal
# images do), in a root of its own that mmdebstrap makes from Debian's archive: the window starts on a real
# X display, and the library the password store needs is there.
"$here/package-root.sh" "$package"

# The installed manual pages beside the packaged programs, which answer --help without a display.
"$here/man-pages.sh" "$unpacked/usr/share/man/man1/kovasim-sms.1.gz" "$unpacked/usr/bin/kovasim-sms" \
    "$unpacked/usr/share/man/man1/kovasim-send.1.gz" "$unpacked/usr/bin/kovasim-send" \
    "$unpacked/usr/share/man/de/man1/kovasim-sms.1.gz" "$unpacked/usr/bin/kovasim-sms" \
    "$unpacked/usr/share/man/de/man1/kovasim-send.1.gz" "$unpacked/usr/bin/kovasim-send"
echo "debian package: $(basename "$package"), $(wc -l <<<"$files") files, lintian clean, depends on: $depends"
