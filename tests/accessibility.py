#!/usr/bin/python3
"""The window as a screen reader meets it, through the accessibility bus (at-spi2): the tree (roles, names,
labelled-by relations), a refused Send read as an alert with the focus kept on Send, the message's limit
announced once when the text crosses it and once when it comes back, an event for each status of a send,
and the outcome box read as an alert.

Runs on a display of its own inside a private D-Bus session, where the accessibility bus is started on
demand:  with-display.sh dbus-run-session -- accessibility.py PROGRAM SIMULATOR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

LOGIN, PASSWORD = "06501234567", "geheim"
BOUND_S = 30


def fail(message):
    print("accessibility: " + message, file=sys.stderr)
    sys.exit(1)


def await_condition(condition, what, bound=BOUND_S):
    """Checks the condition every tenth of a second, at most for the bound. An object that goes away while
    it is read (a closing box) makes the check come again, not fail."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        try:
            result = condition()
        except GLib.Error:
            result = None
        if result:
            return result
        time.sleep(0.1)
    fail(what)


def start_simulator(simulator, work):
    log = open(os.path.join(work, "sim.log"), "w+")
    sim = subprocess.Popen([simulator, "--port", "0", "--host", "127.0.0.1", "--account",
                            LOGIN + ":" + PASSWORD, "--answer-delay", "300"],
                           stdout=subprocess.DEVNULL, stderr=log)

    def port():
        log.seek(0)
        for line in log:
            if "listening on" in line:
                return line.rsplit(":", 1)[1].split()[0]
        return None
    return sim, await_condition(port, "the simulator did not start")


def start_program(program, work, port):
    # A copy of its own, so its Options.ini lands in the scratch folder.
    copy = os.path.join(work, os.path.basename(program))
    shutil.copy(program, copy)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", KOVASIM_REPORT_READY="1",
               KOVASIM_TEST_GATEWAY="127.0.0.1:" + port)
    env.pop("QT_QPA_PLATFORM", None)
    log = open(os.path.join(work, "program.log"), "w+")
    window = subprocess.Popen([copy], env=env, stderr=log, stdout=subprocess.DEVNULL)

    def ready():
        log.seek(0)
        return "kovasim-sms: ready" in log.read()
    await_condition(ready, "the window did not finish its options load")
    return window


def find(root, name, role):
    node = pyatspi.findDescendant(root, lambda n: n is not None and n.name == name and n.getRole() == role)
    if node is None:
        fail("no %s named %r" % (pyatspi.Role(role).value_nick if hasattr(role, "value_nick") else role, name))
    return node


def labels_of(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def check_tree(app):
    frame = app[0]
    if frame.getRole() != pyatspi.ROLE_FRAME or frame.name != "Kovasim SMS":
        fail("the window is a %s named %r, not the frame 'Kovasim SMS'" % (frame.getRoleName(), frame.name))
    controls = [
        ("Login (Ihre Handynummer)", pyatspi.ROLE_TEXT, "Login:"),
        ("Passwort", pyatspi.ROLE_PASSWORD_TEXT, "Passwort:"),
        ("Vorwahl des Empfängers", pyatspi.ROLE_TEXT, "To:"),
        ("Nummer des Empfängers", pyatspi.ROLE_TEXT, "Nummer:"),
        ("Letzte Empfänger", pyatspi.ROLE_COMBO_BOX, "Letzte Empfänger:"),
        ("Text der SMS", pyatspi.ROLE_TEXT, "Text:"),
    ]
    found = {}
    for name, role, label in controls:
        node = find(frame, name, role)
        if label not in labels_of(node):
            fail("%r is labelled by %r, not by %r" % (name, labels_of(node), label))
        found[name] = node
    found["SMS senden"] = find(frame, "SMS senden", pyatspi.ROLE_PUSH_BUTTON)
    return found


def close_box(app, found):
    """Looks for the program's box; records its role and text, presses OK and stops the loop."""
    for window in app:
        if window is not None and window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
            text = pyatspi.findDescendant(window, lambda n: n is not None and n.getRole() == pyatspi.ROLE_LABEL
                                          and n.name)
            found.update(role=window.getRole(), text=text.name if text else "")
            ok = pyatspi.findDescendant(window, lambda n: n is not None and n.name == "OK")
            if ok is not None:
                ok.queryAction().doAction(0)
            pyatspi.Registry.stop()
            return False
    return True


def run_until_box(action):
    """Runs the action, then the event loop until the box has come and has been closed."""
    found = {}
    action()
    GLib.timeout_add(100, lambda: close_box(APP[0], found))
    GLib.timeout_add_seconds(BOUND_S, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return found


APP = [None]


def focus_window():
    """No window manager runs on this display: the window gets the keyboard as a click would give it."""
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kovasim SMS$", "windowfocus",
                    "--sync"], check=True, stdout=subprocess.DEVNULL, timeout=BOUND_S)


def refused_send_keeps_the_focus(app, controls):
    """Send with the fields empty: the refusal is an alert, and afterwards Send still has the focus."""
    APP[0] = app
    send = controls["SMS senden"]
    focus_window()
    send.queryComponent().grabFocus()
    await_condition(lambda: send.getState().contains(pyatspi.STATE_FOCUSED), "Send did not take the focus")
    box = run_until_box(lambda: send.queryAction().doAction(0))
    if box.get("role") != pyatspi.ROLE_ALERT or not box.get("text", "").startswith("Geben Sie Ihre Zugangsdaten ein!"):
        fail("the refusal was %r, not an alert with the credentials message" % box)
    # The box had the keyboard; back in the window, once the box has gone, the focus is where the window
    # kept it.
    await_condition(lambda: not any(w is not None and w.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                                    for w in app), "the refusal's box did not go")
    focus_window()

    def focused():
        node = pyatspi.findDescendant(app[0], lambda n: n is not None and n.getState().contains(pyatspi.STATE_FOCUSED))
        return node.name if node is not None else None
    end = time.monotonic() + BOUND_S
    while not send.getState().contains(pyatspi.STATE_FOCUSED):
        if time.monotonic() > end:
            fail("after the refusal the focus left Send: %r has it" % focused())
        time.sleep(0.5)
        focus_window()


def focus_stays(app, where, when):
    """Once the box has gone, the window has the focus where it was, however long one looks."""
    await_condition(lambda: not any(w is not None and w.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                                    for w in app), "the box did not go")
    focus_window()

    def focused():
        node = pyatspi.findDescendant(app[0], lambda n: n is not None and n.getState().contains(pyatspi.STATE_FOCUSED))
        return node.name if node is not None else None
    await_condition(lambda: where.getState().contains(pyatspi.STATE_FOCUSED),
                    "%s the focus is not where it was: %r has it" % (when, focused()))
    # Nothing moves it afterwards either: the status going, the fields unlocked.
    for _ in range(5):
        time.sleep(0.1)
        if not where.getState().contains(pyatspi.STATE_FOCUSED):
            fail("%s the focus moved on to %r" % (when, focused()))


def limit_is_announced_once(app, controls):
    """Types past the message's limit and back, a character at a time; counts the counter's name changes."""
    counter = pyatspi.findDescendant(app[0], lambda n: n is not None and n.name is not None
                                     and n.name.startswith("Text ") and n.getRole() == pyatspi.ROLE_LABEL)
    if counter is None:
        fail("no counter under the message")
    heard = []

    def on_name(event):
        if event.source is not None and event.source.getRole() == pyatspi.ROLE_LABEL and \
                event.source.name.startswith("Text "):
            heard.append(event.source.name)

    message = controls["Text der SMS"].queryEditableText()
    message.setTextContents("x" * 150)
    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    steps = [lambda i=i: message.insertText(150 + i, "y", 1) for i in range(10)]
    steps += [lambda i=i: message.deleteText(159 - i, 160 - i) for i in range(10)]

    def next_step():
        if steps:
            steps.pop(0)()
            return True
        GLib.timeout_add(500, pyatspi.Registry.stop)
        return False
    GLib.timeout_add(50, next_step)
    GLib.timeout_add_seconds(BOUND_S, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
    message.setTextContents("")
    expected = ["Text länger als 155 Zeichen", "Text höchstens 155 Zeichen lang"]
    if heard != expected:
        fail("while typing past the limit and back, the counter was announced as %r, not %r" % (heard, expected))


def send_and_listen(app, controls):
    """Presses Send; returns the names the status label took, in order, and the outcome box's role."""
    statuses = []
    outcome = {}

    def on_name(event):
        if event.source is not None and event.source.getRole() == pyatspi.ROLE_LABEL:
            statuses.append(event.source.name)
            # The outcome's box is made while the send runs; until it shows, no screen reader meets it.
            if event.source.name in ("Sitzung", "Senden"):
                outcome.setdefault("windows while sending", set()).add(app.childCount)

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    for name, text in [("Login (Ihre Handynummer)", LOGIN), ("Passwort", PASSWORD),
                       ("Vorwahl des Empfängers", "0650"), ("Nummer des Empfängers", "7654321"),
                       ("Text der SMS", "Hallo")]:
        controls[name].queryEditableText().setTextContents(text)
    controls["SMS senden"].queryAction().doAction(0)
    GLib.timeout_add(100, lambda: close_box(app, outcome))
    GLib.timeout_add_seconds(BOUND_S, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
    return statuses, outcome


def main():
    program, simulator = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="kovasim-accessibility.")
    processes = []
    try:
        # The accessibility bus first: a program asks for it only at its start.
        desktop = pyatspi.Registry.getDesktop(0)
        sim, port = start_simulator(simulator, work)
        processes.append(sim)
        processes.append(start_program(program, work, port))
        app = await_condition(lambda: next((a for a in desktop if a is not None and a.name == "kovasim-sms"), None),
                              "the program did not appear on the accessibility bus")
        controls = check_tree(app)
        refused_send_keeps_the_focus(app, controls)
        limit_is_announced_once(app, controls)
        statuses, outcome = send_and_listen(app, controls)
        steps = [s for s in statuses if s in ("Login", "Sitzung", "Senden")]
        if steps != ["Login", "Sitzung", "Senden"]:
            fail("the status was announced as %r, not once for each step" % statuses)
        if outcome.get("role") != pyatspi.ROLE_ALERT or outcome.get("text") != "SMS gesendet":
            fail("the outcome box was %r, not an alert saying 'SMS gesendet'" % outcome)
        if outcome.get("windows while sending") != {1}:
            fail("while the send ran, the program showed %r windows to a screen reader, not the window alone"
                 % outcome.get("windows while sending"))
        focus_stays(app, controls["SMS senden"], "after the outcome box")
        print("accessibility: the frame, every field named and labelled, a refusal read as an alert with the "
              "focus kept on Send, the limit announced once each way, %d status changes announced, the "
              "outcome read as an alert" % len(steps))
    finally:
        for process in processes:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
