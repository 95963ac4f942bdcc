#pragma once

#include <functional>

class QObject;

namespace kovasim {

// The Secret Service is reached through GLib's one shared connection to the session bus, which ends the
// whole program (it raises SIGTERM) when the bus goes away: a bus that dies or restarts while the store is
// asked would take the window with it, unsaved, and end kovasim-send after a sent SMS with its recipient
// unsaved. Before each question to the store the connection is taken with that turned off, so that the
// question fails with its reason and the program goes on. `then` runs once on context's thread when that
// is done, when there is no bus, or after a bound at the latest; never once context is gone. Nothing
// blocks meanwhile.
void keepBusLossFromEndingTheProgram(QObject* context, const std::function<void()>& then);

} // namespace kovasim
