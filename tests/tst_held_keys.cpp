// A key held down on a real X server and repeated by the server itself: each repeat is a release and a
// press with one time stamp, which Qt flags as a repeat only when both reach it together. On Send, on the
// outcome box and on each question a Send click asks, one press sends at most one SMS, and the box it
// opened stays open until the key is pressed afresh. Runs on the xcb platform on a display of its own
// (with-display.sh, whose server repeats a held key after 250 ms, every 33 ms). Waits run the event loop
// until something happens, never in slices with sleeps between them: those would let a release and its
// press reach Qt together, and hide what a user meets.
#include "app/HeldKeys.h"
#include "app/SendKeyGuard.h"
#include "GatewaySim.h"
#include "TestAccounts.h"
#include "TestFiles.h"
#include "TestSupport.h"

#include <functional>
#include <optional>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kovasim;

namespace {

constexpr int waitBoundMs = 20000;
// About 1 s of repeats: past the moment after a box in which Send takes no key at all.
constexpr int repeatsToWaitFor = 30;

// Counts the repeats of held keys where the platform delivers them (each event once, at its window),
// before the program's own watcher sees them, and tells each key event.
class KeyWatch : public QObject
{
    Q_OBJECT
public:
    KeyWatch()
    {
        HeldKeys::instance(); // installed first, so this one, installed later, is asked first
        qApp->installEventFilter(this);
    }

    int repeats = 0;
    int releasesOf(int key) const { return m_releases.value(key); }

signals:
    void keyEvent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWindowType() ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyRelease) {
            m_lastRelease = {key->key(), key->timestamp()};
            ++m_releases[key->key()];
        } else if (key->isAutoRepeat() ||
                   (key->key() == m_lastRelease.first && key->timestamp() == m_lastRelease.second)) {
            ++repeats;
        }
        emit keyEvent();
        return false;
    }

private:
    QPair<int, ulong> m_lastRelease;
    QHash<int, int> m_releases;
};

// Runs the event loop until done() holds, looking again at each key event and each box; false when the
// bound passed first.
bool waitUntil(KeyWatch& watch, const std::function<bool()>& done, int boundMs = waitBoundMs)
{
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    const QMetaObject::Connection keys = QObject::connect(&watch, &KeyWatch::keyEvent, &loop, check);
    const QMetaObject::Connection shown =
        QObject::connect(BoxNotifier::instance(), &BoxNotifier::boxShown, &loop, check);
    const QMetaObject::Connection closed =
        QObject::connect(BoxNotifier::instance(), &BoxNotifier::boxClosed, &loop, check);
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(keys);
    QObject::disconnect(shown);
    QObject::disconnect(closed);
    return done();
}

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

enum class Place { Send, OutcomeBox, UnsupportedCharactersQuestion, UnknownSmsQuestion };

} // namespace
Q_DECLARE_METATYPE(Place)

class TestHeldKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void heldKeyPressesOnce_data();
    void heldKeyPressesOnce();
    void cleanup();
};

void TestHeldKeys::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real X server, whose own repeats are what this is about");
    setProgramTitle(QStringLiteral("Kovasim-sms"));
}

// A key left down would go on repeating into the next row.
void TestHeldKeys::cleanup()
{
    xdotool({QStringLiteral("keyup"), QStringLiteral("Return"), QStringLiteral("space")});
}

void TestHeldKeys::heldKeyPressesOnce_data()
{
    QTest::addColumn<QString>("key"); // as xdotool names it
    QTest::addColumn<Place>("place");
    for (const char* name : {"Return", "space"}) {
        QTest::addRow("%s on Send", name) << name << Place::Send;
        QTest::addRow("%s on the outcome box", name) << name << Place::OutcomeBox;
        QTest::addRow("%s on the question about characters", name)
            << name << Place::UnsupportedCharactersQuestion;
        QTest::addRow("%s on the question about an unknown SMS", name) << name << Place::UnknownSmsQuestion;
    }
}

void TestHeldKeys::heldKeyPressesOnce()
{
    QFETCH(QString, key);
    QFETCH(Place, place);
    QTemporaryDir dir;
    const std::unique_ptr<GatewaySim> simulator = testaccounts::listeningSimulator();
    QVERIFY(simulator);
    GatewaySim& sim = *simulator;
    TMainForm form(OptionsLocation{dir.filePath(QStringLiteral("Options.ini")), false});
    form.setGateway(QStringLiteral("127.0.0.1"), sim.port());
    FormControls controls(form);
    controls.fill(QString::fromLatin1(testaccounts::login), QString::fromLatin1(testaccounts::password),
                  QStringLiteral("0650"), QStringLiteral("7654321"),
                  place == Place::UnsupportedCharactersQuestion ? QStringLiteral("Grüße an Łukasz")
                                                                : QStringLiteral("Hallo"));
    KeyWatch watch;
    BoxWatcher boxes;
    int closedBoxes = 0;
    connect(BoxNotifier::instance(), &BoxNotifier::boxClosed, &form, [&] { ++closedBoxes; });
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const auto release = qScopeGuard([&] { xdotool({QStringLiteral("keyup"), key}); });

    int smsBefore = 0;
    if (place == Place::UnknownSmsQuestion) {
        // The same SMS once before, its outcome unknown: Send now asks first.
        GatewaySim::Config config = sim.config();
        config.fault = GatewaySim::Fault::CloseWithoutData;
        config.faultOn = GatewaySim::Exchanges(GatewaySim::Exchange::Send);
        sim.setConfig(config);
        controls.SendBtn->click();
        QVERIFY(waitUntil(watch, [&] { return closedBoxes == 1; }));
        config.fault = GatewaySim::Fault::None;
        sim.setConfig(config);
        smsBefore = 1;
        // Send takes no key for a moment after a box: the press below is a fresh one, after that moment.
        const SendKeyGuard* guard = form.findChild<SendKeyGuard*>();
        QVERIFY(guard);
        QTRY_VERIFY_WITH_TIMEOUT(!guard->isQuiet(), waitBoundMs);
        boxes.boxes.clear();
        closedBoxes = 0;
    }
    QCOMPARE(int(sim.messages().size()), smsBefore);
    boxes.holdOpen = true;

    // What the row finds once the key has been held long and let go.
    bool letGo = false;
    bool openAfterRelease = false;
    qsizetype smsWhileOpen = -1;
    const auto held = [&](int repeatsBefore) { return watch.repeats >= repeatsBefore + repeatsToWaitFor; };
    // The release, and a key pressed after it, which comes only once the release has come. A box the
    // release brings (Space clicks there) waits for it too, from inside. The server gives keys to the
    // window that has the focus, which a new box takes: the marker is pressed again until it arrives.
    std::optional<int> shiftReleases;
    const auto awaitTheRelease = [&] {
        for (int attempt = 0; attempt < 5 && !letGo; ++attempt) {
            xdotool({QStringLiteral("key"), QStringLiteral("shift")});
            letGo = waitUntil(
                watch, [&] { return watch.releasesOf(Qt::Key_Shift) > *shiftReleases; }, 2000);
        }
    };
    const auto letGoOfTheKey = [&] {
        shiftReleases = watch.releasesOf(Qt::Key_Shift);
        if (xdotool({QStringLiteral("keyup"), key}))
            awaitTheRelease();
    };

    if (place == Place::OutcomeBox) {
        // Pressed on the open box, which it closes; held on, it must not reach Send behind it. Return
        // closes the box at its press; Space at a release: a repeat's where Qt does not flag it, or else
        // the real one, which comes here once the key has been held as long.
        boxes.whileOpen = [&](QMessageBox* box) {
            // Once the box is shown and has the keyboard, on the box's own loop.
            QTimer::singleShot(0, &form, [&, box] {
                const int repeatsBefore = watch.repeats;
                // The server gives the key to the window that has the focus, which the box takes only
                // once it is mapped.
                if (!QTest::qWaitForWindowActive(box))
                    qWarning("the box did not take the keyboard; the key goes to it all the same");
                xdotool({QStringLiteral("keydown"), key});
                if (waitUntil(watch, [&] { return !box->isVisible() || held(repeatsBefore); }) &&
                    box->isVisible())
                    letGoOfTheKey();
            });
        };
        controls.SendBtn->click();
        QVERIFY(waitUntil(watch, [&] { return closedBoxes == 1; }));
        if (!letGo) {
            const int repeatsBefore = watch.repeats;
            QVERIFY2(waitUntil(watch, [&] { return held(repeatsBefore); }),
                     "the server did not repeat the key");
            letGoOfTheKey();
        }
        smsWhileOpen = sim.messages().size();
    } else {
        // Pressed on Send and held while the box or question it brought stays open; then let go, and
        // pressed afresh, which answers it. Space clicks when Qt takes a repeat's release for the real one,
        // or else at the real release.
        boxes.whileOpen = [&](QMessageBox* box) {
            if (shiftReleases) {
                awaitTheRelease();
            } else {
                const int repeatsBefore = watch.repeats;
                if (waitUntil(watch, [&] { return held(repeatsBefore); }))
                    letGoOfTheKey();
            }
            openAfterRelease = box->isVisible();
            smsWhileOpen = sim.messages().size();
            QTimer::singleShot(0, &form, [&, box] {
                if (!QTest::qWaitForWindowActive(box))
                    qWarning("the box did not take the keyboard; the key goes to it all the same");
                xdotool({QStringLiteral("key"), key});
            });
        };
        controls.SendBtn->setFocus();
        QVERIFY(xdotool({QStringLiteral("keydown"), key}));
        QVERIFY(waitUntil(watch, [&] { return closedBoxes >= 1 || (boxes.boxes.isEmpty() && held(0)); }));
        if (closedBoxes == 0) {
            letGoOfTheKey();
            QVERIFY(waitUntil(watch, [&] { return closedBoxes >= 1; }));
        }
        QVERIFY(openAfterRelease);
    }
    QVERIFY2(letGo, "the server did not repeat the held key, or its release did not come");
    // Nothing else waits: a last SMS or box would come from what has been handled already.
    QVERIFY(waitUntil(watch, [&] { return !form.sendSession().isRunning(); }));
    QCoreApplication::processEvents();

    const bool sends = place == Place::Send || place == Place::OutcomeBox;
    QCOMPARE(int(smsWhileOpen), smsBefore + (sends ? 1 : 0));
    QCOMPARE(int(sim.messages().size()), smsBefore + (sends ? 1 : 0));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(closedBoxes, 1);
}

QTEST_MAIN(TestHeldKeys)
#include "tst_held_keys.moc"
