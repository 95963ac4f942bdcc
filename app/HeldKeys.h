#pragma once

#include <QHash>
#include <QObject>

namespace kovasim {

// A key held down never presses twice: no second SMS, no box closed before it was read, no question
// answered. Whatever the platform does with a held key (X11 repeats it as a release and a press with one
// time stamp, which Qt flags as a repeat only when both reach it together; Wayland repeats it on the
// client, flagged; Windows flags repeated presses), a key that is down when a send starts or a box opens
// presses nothing until it has really been released and pressed anew: its repeats, and the release that
// ends them, go nowhere. A press is a repeat when it is flagged as one, when its key is still down, or
// when it follows a release of the same key with the same time stamp (0, as in made-up events, says
// nothing); a repeat of a key whose press never came here counts as held. Keys count as up again once the
// program loses the keyboard: a release that went to another program must not swallow the next deliberate
// press.
class HeldKeys : public QObject
{
public:
    // The one watcher, on every key event of the program from the first call on.
    static HeldKeys* instance();

    // Every key that is down now, or whose last release may yet be followed by a repeat, presses nothing
    // until it is pressed afresh.
    void holdDownKeys();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Key
    {
        bool down = false;
        bool held = false;
        ulong releasedAt = 0; // the time stamp of its last release
    };

    HeldKeys() = default;

    QHash<int, Key> m_keys;
};

} // namespace kovasim
