// GLib first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "settings/SessionBus.h"

#include <dlfcn.h>
#include <memory>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace kovasim {

namespace {

// A bus that takes the connection and then never answers would hold every question up.
constexpr int boundMs = 2000;

// GIO's functions, looked up the first time the store is asked. Linked, GIO and the six libraries it brings
// would be loaded and bound at every start, before the window shows (about 4 ms); the store's own library
// loads them when it is first asked anyway. Null where GIO cannot be loaded: then no store can be reached.
struct Gio
{
    decltype(&::g_bus_get) busGet = nullptr;
    decltype(&::g_bus_get_finish) busGetFinish = nullptr;
    decltype(&::g_dbus_connection_is_closed) isClosed = nullptr;
    decltype(&::g_dbus_connection_set_exit_on_close) setExitOnClose = nullptr;
    decltype(&::g_cancellable_new) cancellableNew = nullptr;
    decltype(&::g_cancellable_cancel) cancel = nullptr;
    decltype(&::g_signal_connect_data) signalConnect = nullptr;
    decltype(&::g_object_unref) unref = nullptr;
};

template <typename Function> bool lookUp(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const Gio* gio()
{
    static const Gio* const loaded = []() -> const Gio* {
        void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static Gio functions;
        const bool all = lookUp(library, "g_bus_get", functions.busGet) &&
                         lookUp(library, "g_bus_get_finish", functions.busGetFinish) &&
                         lookUp(library, "g_dbus_connection_is_closed", functions.isClosed) &&
                         lookUp(library, "g_dbus_connection_set_exit_on_close", functions.setExitOnClose) &&
                         lookUp(library, "g_cancellable_new", functions.cancellableNew) &&
                         lookUp(library, "g_cancellable_cancel", functions.cancel) &&
                         lookUp(library, "g_signal_connect_data", functions.signalConnect) &&
                         lookUp(library, "g_object_unref", functions.unref);
        return all ? &functions : nullptr;
    }();
    return loaded;
}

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
    gio()->unref(connection);
}

void onClosed(GDBusConnection* connection, gboolean, GError*, gpointer)
{
    letGo(connection);
}

struct Pending
{
    std::function<void()> then;
    QPointer<QObject> context;
    GCancellable* cancellable = gio()->cancellableNew();
    bool ran = false;

    ~Pending() { gio()->unref(cancellable); }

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
    GDBusConnection* connection = gio()->busGetFinish(result, nullptr);
    if (connection && !held) {
        gio()->setExitOnClose(connection, FALSE);
        gio()->signalConnect(connection, "closed", G_CALLBACK(onClosed), nullptr, nullptr, GConnectFlags(0));
        held = connection;
    } else if (connection) {
        gio()->unref(connection);
    }
    pending->run();
}

} // namespace

void keepBusLossFromEndingTheProgram(QObject* context, const std::function<void()>& then)
{
    if (!gio()) {
        then();
        return;
    }
    if (held && !gio()->isClosed(held)) {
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
        gio()->cancel(pending->cancellable);
        pending->run();
    });
    gio()->busGet(G_BUS_TYPE_SESSION, pending->cancellable, &onBus, new std::shared_ptr<Pending>(pending));
}

} // namespace kovasim
