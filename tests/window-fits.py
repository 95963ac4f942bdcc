#!/usr/bin/python3
"""The window opens whole where a user's desktop puts it: as a screen reader sees it through the accessibility
bus (at-spi2), no scroll bar shows at start and Send lies inside the client area. Run it on a display of its
own, under the environment to be checked; it makes a D-Bus session of its own:
    with-weston.sh 2 window-fits.py PROGRAM
    with-tall-caption.sh 1 window-fits.py PROGRAM
Prints the client area; with KOVASIM_SHOT=FILE.png it also saves a picture of the window as the screen shows it.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

BOUND_S = 30


def fail(message):
    print("window-fits: " + message, file=sys.stderr)
    sys.exit(1)


def await_condition(condition, what):
    end = time.monotonic() + BOUND_S
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    fail(what)


def start_program(program, work):
    copy = os.path.join(work, os.path.basename(program))
    shutil.copy(program, copy)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", KOVASIM_REPORT_READY="1")
    log = open(os.path.join(work, "program.log"), "w+")
    window = subprocess.Popen([copy], env=env, cwd=work, stderr=log, stdout=subprocess.DEVNULL)

    def ready():
        log.seek(0)
        return "kovasim-sms: ready" in log.read()
    await_condition(ready, "the window did not open")
    return window


# In the screen's coordinates, which a Wayland client does not know: there they are the window's own. (Qt 6.4
# gives a wrong size in window coordinates on X11.)
def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from descendants(child)


def picture(path, work):
    """The screen as the compositor or the X server has it, cut to what is not background."""
    raw = os.path.join(work, "screen.png")
    if os.environ.get("WAYLAND_DISPLAY"):
        subprocess.run(["weston-screenshooter"], cwd=work, check=True, timeout=BOUND_S)
        shot = glob.glob(os.path.join(work, "wayland-screenshot-*.png"))
        if not shot:
            fail("weston-screenshooter saved nothing")
        shutil.move(shot[0], raw)
    else:
        subprocess.run(["import", "-window", "root", raw], check=True, timeout=BOUND_S)
    subprocess.run(["convert", raw, "-trim", "+repage", path], check=True, timeout=BOUND_S)


def start_session_bus(work):
    """A D-Bus session of its own, whose services (the accessibility bus, a Secret Service the program asks
    for its password) keep what they write in the scratch folder."""
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    started = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True, timeout=BOUND_S).stdout.split()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = started[0]
    return int(started[1])


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="kovasim-window-fits.")
    window = None
    bus = start_session_bus(work)
    try:
        import pyatspi  # on the bus just made
        globals()["pyatspi"] = pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        # On Wayland, what the program tells the compositor: its app id, by which a desktop finds its entry.
        protocol_log = os.path.join(work, "protocol.log")
        wayland = bool(os.environ.get("WAYLAND_DISPLAY"))
        watcher = subprocess.Popen(["weston-debug", "proto", "-o", protocol_log]) if wayland else None
        if watcher:
            await_condition(lambda: os.path.exists(protocol_log), "weston-debug did not start")
        window = start_program(program, work)
        app = await_condition(lambda: next((a for a in desktop if a is not None and a.name == "kovasim-sms"), None),
                              "the program did not appear on the accessibility bus")
        frame = app[0]
        send = await_condition(lambda: next((n for n in descendants(frame) if n.name == "SMS senden"), None),
                               "no Send in the window")
        # The window fits its outer size once the frame around it is known, which a window manager may tell
        # a moment after the window shows: the client area is read once it has stayed the same a while.
        seen = []

        def settled():
            seen.append(extents(frame))
            return len(seen) >= 5 and len(set(seen[-5:])) == 1
        await_condition(settled, "the window's size did not settle")
        client = seen[-1]
        bars = [n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_SCROLL_BAR
                and n.getState().contains(pyatspi.STATE_SHOWING)]
        x, y, width, height = extents(send)
        inside = x >= client[0] and y >= client[1] and x + width <= client[0] + client[2] and \
            y + height <= client[1] + client[3]
        if os.environ.get("KOVASIM_SHOT"):
            picture(os.environ["KOVASIM_SHOT"], work)
        print("window-fits: client area %d x %d, %d scroll bar(s) showing, Send at %d,%d %d x %d" %
              (client[2], client[3], len(bars), x, y, width, height))
        if watcher:
            watcher.terminate()
            watcher.wait()
            with open(protocol_log) as log:
                if 'set_app_id("example.kovasim.sms")' not in log.read():
                    fail("the window's app id is not the desktop entry's name example.kovasim.sms")
        if bars:
            fail("scroll bars show although the client area holds every control")
        if not inside:
            fail("Send lies outside the client area")
    finally:
        if window is not None:
            window.kill()
            window.wait()
        os.kill(bus, 15)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
