#!/usr/bin/env bash
# Runs a command on an X display of its own under a window manager whose caption bar is 37 pixels tall,
# as GNOME's and KDE's are, and which draws no other border: xfwm4 with a plain theme made here, whose
# frame is exactly the size of its pictures. Qt runs on X11 (QT_QPA_PLATFORM=xcb) at the given scale
# factor; the caption stays 37 device pixels, as a window manager draws it.
# Usage: with-tall-caption.sh SCALE COMMAND [ARGUMENTS...]
set -euo pipefail

scale=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
test_name=with-tall-caption
# shellcheck source=desktop.sh
. "$here/desktop.sh"
# Room for the window at twice the scale where it opens, at 192, 107.
screen_size=1280x1024
start_display

# The theme: a caption of 37 pixels and buttons on it, no side or bottom border.
theme="$work/data/themes/Default/xfwm4"
mkdir -p "$theme" "$work/config"
/usr/bin/python3 - "$theme" 37 <<'END'
import os, sys
folder, height = sys.argv[1], int(sys.argv[2])
def picture(name, width, colour, bar=None):
    rows = [" " * width for _ in range(height)]
    if bar:
        middle = height // 2
        for y in range(middle - 1, middle + 2):
            rows[y] = " " * 7 + "." * (width - 14) + " " * 7
    with open(os.path.join(folder, name + ".xpm"), "w") as file:
        file.write('/* XPM */\nstatic char * p[] = {\n"%d %d 2 1",\n"  c %s",\n". c #505050",\n' % (width, height, colour))
        file.write(",\n".join('"%s"' % row for row in rows) + "};\n")
with open(os.path.join(folder, "themerc"), "w") as file:
    file.write("full_width_title=true\nbutton_offset=4\nbutton_spacing=2\nshow_app_icon=false\n"
               "active_text_color=#202020\ninactive_text_color=#808080\n")
for state, colour in (("active", "#dcdcdc"), ("inactive", "#ebebeb")):
    for i in range(1, 6):
        picture("title-%d-%s" % (i, state), 4, colour)
    picture("top-left-" + state, 8, colour)
    picture("top-right-" + state, 8, colour)
    for button in ("close", "hide", "maximize", "maximize-toggled", "menu", "shade", "shade-toggled",
                   "stick", "stick-toggled"):
        for look in (state, "prelight", "pressed"):
            picture("%s-%s" % (button, look), 24, colour, bar=True)
END

# xfwm4 keeps its settings through xfconf on a session bus: one of its own, so that it never joins the
# command's, nor reads anybody's settings.
started=$(XDG_CONFIG_HOME="$work/config" dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("${started##*$'\n'}")
DBUS_SESSION_BUS_ADDRESS=${started%%$'\n'*} NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" xfwm4 --compositor=off --sm-client-disable </dev/null >"$work/wm.log" 2>&1 &
pids+=($!)
# The bus starts xfconfd for xfwm4, which writes into the scratch folder: it ends before the folder goes.
end_settings_daemon() {
    local pid
    for pid in $(pgrep -x xfconfd); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "XDG_CONFIG_HOME=$work/config"; then
            kill "$pid" 2>/dev/null || true
            await 50 has_ended "$pid" || true
        fi
    done
    end_desktop_test
}
trap end_settings_daemon EXIT
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
await 100 wm_runs || fail "xfwm4 did not start: $(cat "$work/wm.log")"

status=0
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$@" || status=$?
exit "$status"
