#include "app/HeldKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace kovasim {

namespace {
// Keys without a Qt code of their own are told apart by the keyboard's scan code.
int identity(const QKeyEvent& key)
{
    return key.key() != 0 && key.key() != Qt::Key_unknown ? key.key()
                                                          : int(0x40000000u | key.nativeScanCode());
}
} // namespace

HeldKeys* HeldKeys::instance()
{
    static HeldKeys* const keys = [] {
        auto* watcher = new HeldKeys;
        watcher->setParent(qApp);
        qApp->installEventFilter(watcher);
        return watcher;
    }();
    return keys;
}

void HeldKeys::holdDownKeys()
{
    for (Key& key : m_keys)
        key.held = true;
}

// Each event may pass here more than once (at its window, then at each widget it is offered to): every
// step is the same the second time.
bool HeldKeys::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            m_keys.clear();
        return false;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        return false;
    }
    Q_UNUSED(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    // A repeat of a key whose press never reached this program was down before anything here began.
    const auto known = m_keys.constFind(identity(*key));
    Key& state = m_keys[identity(*key)];
    if (known == m_keys.cend() && key->isAutoRepeat())
        state.held = true;
    const ulong at = key->timestamp();
    if (event->type() == QEvent::KeyRelease) {
        if (!key->isAutoRepeat()) {
            state.down = false;
            state.releasedAt = at;
        }
        return state.held;
    }
    const bool repeat = key->isAutoRepeat() || state.down || (at != 0 && at == state.releasedAt);
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken here, so that no shortcut (Alt+J of "Ja") fires; the press that follows goes nowhere.
        if (repeat && state.held)
            event->accept();
        return repeat && state.held;
    }
    if (repeat) {
        state.down = true;
        return state.held;
    }
    state = Key{true, false, 0};
    return false;
}

} // namespace kovasim
