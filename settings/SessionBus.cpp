// GLib first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "settings/SessionBus.h"

#include <memory>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kovasim {

namespace {

// A bus that takes the connection and then never answers would hold every question up.
constexpr int boundMs = 2000;

// The shared connection, as long as it is open; GLib makes a new one (exiting on close again) once this
// one is closed and let go, and the next question takes that one too.
GDBusConnection* held = nullptr;

// Without an address in the environment or a socket in the runtime folder GLib can only start a bus
// through dbus-launch; where that is missing every attempt fails after a dozen spawns, and the store's
// own attempt makes them anyway.
bool aBusCanBeReached()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        gchar* socket = g_build_filename(runtime, "bus", nullptr);
        const bool there = g_file_test(socket, G_FILE_TEST_EXISTS);
        g_free(socket);
        if (there)
            return true;
    }
    gchar* launcher = g_find_program_in_path("dbus-launch");
    const bool found = launcher != nullptr;
    g_free(launcher);
    return found;
}

void letGo(GDBusConnection* connection)
{
    if (held != connection)
        return;
    held = nullptr;
    g_object_unref(connection);
}

void onClosed(GDBusConnection* connection, gboolean, GError*, gpointer)
{
    letGo(connection);
}

struct Pending
{
    std::function<void()> then;
    QPointer<QObject> context;
    GCancellable* cancellable = g_cancellable_new();
    bool ran = false;

    ~Pending() { g_object_unref(cancellable); }

    void run()
    {
        if (std::exchange(ran, true) || !context)
            return;
        then();
    }
};

void onBus(GObject*, GAsyncResult* result, gpointer data)
{
    const std::shared_ptr<Pending> pending(*static_cast<std::shared_ptr<Pending>*>(data));
    delete static_cast<std::shared_ptr<Pending>*>(data);
    GDBusConnection* connection = g_bus_get_finish(result, nullptr);
    if (connection && !held) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_signal_connect(connection, "closed", G_CALLBACK(onClosed), nullptr);
        held = connection;
    } else if (connection) {
        g_object_unref(connection);
    }
    pending->run();
}

} // namespace

void keepBusLossFromEndingTheProgram(QObject* context, const std::function<void()>& then)
{
    if (held && !g_dbus_connection_is_closed(held)) {
        then();
        return;
    }
    if (held)
        letGo(held);
    if (!aBusCanBeReached()) {
        then();
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->then = then;
    pending->context = context;
    // Whatever the bus does, the question goes on after the bound; the late answer finds it has run.
    QTimer::singleShot(boundMs, context, [pending] {
        g_cancellable_cancel(pending->cancellable);
        pending->run();
    });
    g_bus_get(G_BUS_TYPE_SESSION, pending->cancellable, &onBus, new std::shared_ptr<Pending>(pending));
}

} // namespace kovasim
