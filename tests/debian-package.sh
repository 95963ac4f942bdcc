#!/usr/bin/env bash
# The Debian package as apt and Debian's own checks take it on a fresh Debian 12: only the programs, their
# manual pages, licence, changelog and desktop files; the Qt 6 and QtKeychain libraries as dependencies;
# nothing apt could not resolve; nothing lintian reports above an information, pedantic tags included; one
# version everywhere it is written; every date in it the last commit's (SOURCE_DATE_EPOCH), so that a second
# packaging of the same build, given as the second argument, is the same file byte for byte.
# Usage: debian-package.sh PACKAGE.deb [SECOND-PACKAGING.deb]
set -euo pipefail

package=$(realpath "$1")
second=${2:-}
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

# Every error, warning and pedantic tag fails. None is accepted today; one that has to stay is named here
# with its reason (lintian --suppress-tags). Infos that stay: binary-has-unneeded-section .comment (CPack
# strips without arguments, and the C runtime's objects carry the section whatever the compiler is told),
# and hardening-no-fortify-functions (the programs call none of the C library's functions that have a
# checked form; the flag is given).
lintian --pedantic --fail-on error,warning,pedantic "$package" || fail "lintian finds more than infos (above)"

# Reproducible: the archive's members, the compressed streams and every file in them carry the last
# commit's time, not the build's; and a second packaging, made later, is the same bytes.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    python3 - "$package" "$SOURCE_DATE_EPOCH" <<'PY' || fail "the package carries another date than the commit's"
import gzip, io, sys, tarfile
deb, epoch = sys.argv[1], int(sys.argv[2])
data = open(deb, "rb").read()
assert data[:8] == b"!<arch>\n"
at, wrong = 8, []
while at < len(data):
    header = data[at:at + 60]
    name, mtime, size = header[:16].decode().strip(), int(header[16:28]), int(header[48:58])
    body = data[at + 60:at + 60 + size]
    at += 60 + size + size % 2
    if mtime != epoch:
        wrong.append(f"{name}: {mtime}")
    if name.endswith(".gz"):
        if int.from_bytes(body[4:8], "little") not in (0, epoch):
            wrong.append(f"{name}'s gzip header: {int.from_bytes(body[4:8], 'little')}")
        with tarfile.open(fileobj=io.BytesIO(gzip.decompress(body))) as archive:
            wrong += [f"{name}: {entry.name}: {entry.mtime}" for entry in archive if entry.mtime != epoch]
for line in wrong:
    print(f"not {epoch}: {line}", file=sys.stderr)
sys.exit(1 if wrong else 0)
PY
fi
if [ -n "$second" ]; then
    cmp "$package" "$second" || fail "two packagings of one build differ: $(sha256sum "$package" "$second")"
fi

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
echo "debian package: $(basename "$package"), $(wc -l <<<"$files") files, lintian clean (pedantic)," \
    "${second:+packed twice alike, }sha256 $(sha256sum "$package" | cut -c1-16)…, depends on: $depends"
