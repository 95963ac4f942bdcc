#!/usr/bin/python3
"""The window as a screen reader meets it, through the accessibility bus (at-spi2): the tree (roles, names,
labelled-by relations), an event for each status of a send, and the outcome box read as an alert.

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
    """Checks the condition every tenth of a second, at most for the bound."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        result = condition()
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
        ("Nachricht", pyatspi.ROLE_TEXT, "Text:"),
    ]
    found = {}
    for name, role, label in controls:
        node = find(frame, name, role)
        if label not in labels_of(node):
            fail("%r is labelled by %r, not by %r" % (name, labels_of(node), label))
        found[name] = node
    found["SMS senden"] = find(frame, "SMS senden", pyatspi.ROLE_PUSH_BUTTON)
    return found


def send_and_listen(app, controls):
    """Presses Send; returns the names the status label took, in order, and the outcome box's role."""
    statuses = []
    outcome = {}

    def on_name(event):
        if event.source is not None and event.source.getRole() == pyatspi.ROLE_LABEL:
            statuses.append(event.source.name)

    def look_for_the_box():
        for window in app:
            if window is not None and window.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                text = pyatspi.findDescendant(window, lambda n: n is not None and n.getRole() == pyatspi.ROLE_LABEL
                                              and n.name)
                outcome.update(role=window.getRole(), text=text.name if text else "")
                ok = pyatspi.findDescendant(window, lambda n: n is not None and n.name == "OK")
                if ok is not None:
                    ok.queryAction().doAction(0)
                pyatspi.Registry.stop()
                return False
        return True

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    for name, text in [("Login (Ihre Handynummer)", LOGIN), ("Passwort", PASSWORD),
                       ("Vorwahl des Empfängers", "0650"), ("Nummer des Empfängers", "7654321"),
                       ("Nachricht", "Hallo")]:
        controls[name].queryEditableText().setTextContents(text)
    controls["SMS senden"].queryAction().doAction(0)
    GLib.timeout_add(100, look_for_the_box)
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
        statuses, outcome = send_and_listen(app, controls)
        steps = [s for s in statuses if s in ("Anmelden", "Bestätigen", "Senden")]
        if steps != ["Anmelden", "Bestätigen", "Senden"]:
            fail("the status was announced as %r, not once for each step" % statuses)
        if outcome.get("role") != pyatspi.ROLE_ALERT or outcome.get("text") != "SMS gesendet":
            fail("the outcome box was %r, not an alert saying 'SMS gesendet'" % outcome)
        print("accessibility: the frame, every field named and labelled, %d status changes announced, the "
              "outcome read as an alert" % len(steps))
    finally:
        for process in processes:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
