#!/usr/bin/env bash
# Manual pages as man shows them, each beside the program it describes: no warning from man or groff, a
# name line that whatis can read, and the same options and exit statuses as the program's own --help, so
# that neither can change without the other.
# Usage: man-pages.sh PAGE PROGRAM [PAGE PROGRAM ...]   (a page may be gzipped, as installed)
set -euo pipefail

fail() {
    echo "man-pages: $*" >&2
    exit 1
}
[ "$#" -gt 0 ] && [ $(($# % 2)) -eq 0 ] || fail "usage: man-pages.sh PAGE PROGRAM [PAGE PROGRAM ...]"
command -v man >/dev/null || fail "man is not installed (scripts/install-deps installs man-db)"

# The page's source with roff's minus signs as plain ones; the lines of one section.
page_source() { zcat -f "$1" | sed 's/\\-/-/g'; }
# The section named either way: in English or in German.
section() {
    page_source "$1" | awk -v english="$2" -v german="$3" \
        '/^\.SH/ {title = substr($0, 5); gsub(/"/, "", title); inside = (title == english || title == german); next} inside'
}
# Options as the tags of a section's entries name them (the line after .TP), sorted and unique.
page_options() { section "$1" OPTIONS OPTIONEN | awk 'tag {print; tag = 0} /^\.TP/ {tag = 1}' |
    grep -oE '(^|[ "])--?[A-Za-z][A-Za-z-]*' | tr -d ' "' | sort -u; }
page_statuses() { section "$1" "EXIT STATUS" EXIT-STATUS | sed -n 's/^\.B \([0-9][0-9]*\)$/\1/p' | sort -n; }
# The help's option lines start with blanks and a dash; its exit statuses are "  N  meaning" lines.
help_options() { grep -E '^ +-' <<<"$1" | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u; }
help_statuses() { sed -n 's/^  \([0-9][0-9]*\)  .*/\1/p' <<<"$1" | sort -n; }

while [ "$#" -gt 0 ]; do
    page=$1 program=$2
    shift 2
    name=$(basename "$page")
    # What lintian runs on an installed page; any word on standard error is a fault of the page.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
        fail "$name: man failed: $warnings"
    [ -z "$warnings" ] || fail "$name: man --warnings says:
$warnings"
    lexgrog "$page" >/dev/null || fail "$name: whatis cannot read its name line"

    help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help) || fail "$program --help failed"
    [ "$(page_options "$page")" = "$(help_options "$help")" ] || fail "$name and $program --help name other options:
page: $(page_options "$page" | tr '\n' ' ')
help: $(help_options "$help" | tr '\n' ' ')"
    # One word for one thing: the page's section is EXIT-STATUS, and so is the help's heading.
    ! grep -qi "Rückgabewert" <<<"$help$(page_source "$page")" ||
        fail "$name or $program --help says Rückgabewert where the other says Exit-Status"
    if [ -n "$(help_statuses "$help")" ]; then
        grep -q "^Exit-Status:" <<<"$help" || fail "$program --help names its exit statuses under another heading"
        [ "$(page_statuses "$page")" = "$(help_statuses "$help")" ] ||
            fail "$name and $program --help name other exit statuses:
page: $(page_statuses "$page" | tr '\n' ' ')
help: $(help_statuses "$help" | tr '\n' ' ')"
    fi
    echo "man-pages: $name: no warnings; options $(page_options "$page" | tr '\n' ' ')as $program --help"
done
