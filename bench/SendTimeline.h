#pragma once

// Timestamps of what happens during one send, to find where its time goes. The socket calls and the name
// lookup are caught where they enter the C library (SendTimeline.cpp defines them in the bench program, so
// QtNetwork and the lookup thread call them first): that is where a byte leaves or arrives, which no Qt
// signal tells. The event loop's side comes from an application-wide event filter, which sees an event
// before its receiver handles it. Recording is off unless started; off, each call costs one atomic load.

#include <QObject>

#include <vector>

namespace bench::timeline {

enum class Mark {
    Click,          // detail: none
    Step,           // detail: the session's new step
    Tick,           // the session timer's event is delivered
    LookupBegin,    // getaddrinfo entered (on the lookup thread)
    LookupEnd,      // getaddrinfo returned
    Delivered,      // a worker thread's result reaches the main thread (a call-out or a queued call)
    SocketOpened,   // detail: descriptor
    ConnectBegin,   // detail: descriptor
    ConnectEnd,     // detail: descriptor
    Writable,       // the write notifier fires; detail: descriptor
    Readable,       // the read notifier fires; detail: descriptor
    WriteCall,      // a write is entered; detail: descriptor
    RequestWritten, // a write returned; detail: descriptor
    ReplyRead,      // a read returned bytes; detail: descriptor
    EndRead,        // a read returned 0; detail: descriptor
    Closed,         // detail: descriptor
    BoxBuilding,    // the first child of the outcome box is added: its constructor runs
    BoxShowing,     // the box's platform window is made: its first show has begun
    BoxShowEvent,   // the box's show event is delivered
    BoxOpen,        // the box's loop has started (BoxNotifier::boxShown)
    End,            // the floor client has its outcome
};

struct Stamp
{
    qint64 ns;
    Mark mark;
    int detail;
};

// Clears the stamps and starts recording; stop() ends it and returns what was recorded, in order.
void start();
std::vector<Stamp> stop();
void record(Mark mark, int detail = -1);
// Whether a descriptor is a TCP socket opened while recording.
bool isWatchedSocket(int descriptor);

// Records the event loop's marks while installed on the application: the ticks of the given timer, the
// results of worker threads delivered to the client (call-outs and queued calls to its helper objects),
// the notifiers of watched sockets, and the building and showing of a message box.
class EventWatcher : public QObject
{
public:
    EventWatcher(const QObject* tickTimer, const QObject* client) : m_tickTimer(tickTimer), m_client(client)
    {
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    const QObject* m_tickTimer;
    const QObject* m_client;
    const QObject* m_box = nullptr;
};

} // namespace bench::timeline
