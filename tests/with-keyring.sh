#!/bin/sh
# Runs one test program inside a private D-Bus session that has its own unlocked Secret Service
# (gnome-keyring), so the test stores passwords for real without touching any user's keyring.
# Usage: with-keyring.sh TEST-PROGRAM [ARGUMENTS...]
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 TEST-PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kovasim-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache"
mkdir -m 700 "$scratch/runtime"

# The keyring lives in the scratch directory; no desktop variables, so QtKeychain picks the Secret
# Service rather than KWallet.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" KOVASIM_TEST_KEYRING=1
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_KEYRING_CONTROL

status=0
dbus-run-session -- sh -c '
    # --unlock reads the password of the login keyring from stdin and creates that keyring when it is
    # missing; the daemon prints the variables its clients need as NAME=value lines.
    daemon_env=$(printf "%s" "kovasim-test-keyring" | gnome-keyring-daemon --unlock --components=secrets) || {
        echo "with-keyring.sh: gnome-keyring-daemon did not start" >&2
        exit 1
    }
    while IFS= read -r assignment; do
        if [ -n "$assignment" ]; then
            export "$assignment"
        fi
    done <<END_OF_ENV
$daemon_env
END_OF_ENV
    if ! gdbus wait --session --timeout 15 org.freedesktop.secrets; then
        echo "with-keyring.sh: no Secret Service on the bus after 15 s" >&2
        exit 1
    fi
    exec "$@"
' with-keyring "$@" || status=$?
exit "$status"
