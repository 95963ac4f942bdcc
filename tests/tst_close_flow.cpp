// When the window may go: CloseFlow's table, state by state and event by event, against a window that
// records what the flow asks of it. A question the flow asks can be answered, or have events arrive while
// it is open, as the real box's own event loop lets them.
#include "app/CloseFlow.h"

#include <QTest>

using kovasim::CloseFlow;
using State = CloseFlow::State;

namespace {

enum class Event { CloseRequest, SendEnded, Saved, SaveFailed, DesktopEnds, UserActive };

// What happens while a question of the flow is open, and then its answer.
struct Answer
{
    bool yes = false;
    QList<Event> meanwhile = {};
};

struct Recorder
{
    CloseFlow flow;
    bool sendRuns = false;
    QList<Answer> answers; // one per question, in order
    QStringList calls;     // what the flow asked of the window, in order
    bool lastCloseAccepted = false;

    Recorder()
        : flow({[this] { return sendRuns; }, [this] { calls << QStringLiteral("save"); },
                [this](const QString& question) { return ask(question); },
                [this](const QString& note) { calls << QStringLiteral("note:") + note; },
                [this] { calls << QStringLiteral("close"); }, [this] { calls << QStringLiteral("dismiss"); }})
    {
    }

    bool ask(const QString& question)
    {
        calls << QStringLiteral("ask:") + question.section(QLatin1Char(' '), 0, 3);
        const Answer answer = answers.isEmpty() ? Answer{} : answers.takeFirst();
        const int before = int(calls.size());
        for (const Event event : answer.meanwhile)
            deliver(event);
        // A dismissed question closes as its "Nein" does.
        return !calls.mid(before).contains(QStringLiteral("dismiss")) && answer.yes;
    }

    void deliver(Event event)
    {
        switch (event) {
        case Event::CloseRequest:
            lastCloseAccepted = flow.closeRequested();
            calls << (lastCloseAccepted ? QStringLiteral("goes") : QStringLiteral("stays"));
            break;
        case Event::SendEnded:
            sendRuns = false;
            flow.sendEnded();
            break;
        case Event::Saved:
            flow.saveEnded(true);
            break;
        case Event::SaveFailed:
            flow.saveEnded(false);
            break;
        case Event::DesktopEnds:
            flow.desktopSessionEnding();
            break;
        case Event::UserActive:
            flow.userActive();
            break;
        }
    }
};

} // namespace
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Answer)

class TestCloseFlow : public QObject
{
    Q_OBJECT
private slots:
    void table_data();
    void table();
};

void TestCloseFlow::table_data()
{
    // clang-format off
    QTest::addColumn<bool>("sendRuns");
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<State>("state");

    using E = Event;
    const QString abandon = QStringLiteral("ask:Eine SMS wird gerade");
    const QString unsaved = QStringLiteral("ask:Die Einstellungen konnten nicht");
    const QString waits = QStringLiteral("note:Schließt danach");
    QTest::newRow("open, close: the save") << false << QList<E>{E::CloseRequest} << QList<Answer>() << QStringList{"save", "stays"} << State::Saving;
    QTest::newRow("open, close, saved: the window goes") << false << QList<E>{E::CloseRequest, E::Saved} << QList<Answer>() << QStringList{"save", "stays", "close"} << State::Closing;
    QTest::newRow("saving, a second close waits") << false << QList<E>{E::CloseRequest, E::CloseRequest} << QList<Answer>() << QStringList{"save", "stays", "stays"} << State::Saving;
    QTest::newRow("save failed, Nein: the window stays open") << false << QList<E>{E::CloseRequest, E::SaveFailed} << QList<Answer>{{false}} << QStringList{"save", "stays", unsaved} << State::Open;
    QTest::newRow("save failed, Ja: the window goes unsaved") << false << QList<E>{E::CloseRequest, E::SaveFailed} << QList<Answer>{{true}} << QStringList{"save", "stays", unsaved, "close"} << State::Closing;
    QTest::newRow("save failed, Nein, close again: saved anew") << false << QList<E>{E::CloseRequest, E::SaveFailed, E::CloseRequest} << QList<Answer>{{false}} << QStringList{"save", "stays", unsaved, "save", "stays"} << State::Saving;
    QTest::newRow("a send runs: the close waits for it") << true << QList<E>{E::CloseRequest} << QList<Answer>() << QStringList{waits, "stays"} << State::AwaitingSend;
    QTest::newRow("a send runs, it ends: the save, then the window goes") << true << QList<E>{E::CloseRequest, E::SendEnded, E::Saved} << QList<Answer>() << QStringList{waits, "stays", "note:", "save", "close"} << State::Closing;
    QTest::newRow("a send runs, a second close, Nein: it waits on") << true << QList<E>{E::CloseRequest, E::CloseRequest} << QList<Answer>{{false}} << QStringList{waits, "stays", abandon, "stays"} << State::AwaitingSend;
    QTest::newRow("a send runs, a second close, Ja: the save at once") << true << QList<E>{E::CloseRequest, E::CloseRequest} << QList<Answer>{{true}} << QStringList{waits, "stays", abandon, "save", "stays"} << State::Saving;
    // The send ends while the question about it is open: the question goes, unanswered, and the close
    // goes on as if nobody had asked; the window goes once it is saved.
    QTest::newRow("a second close, the send ends and saves while it asks") << true << QList<E>{E::CloseRequest, E::CloseRequest} << QList<Answer>{{false, {E::SendEnded, E::Saved}}} << QStringList{waits, "stays", abandon, "note:", "dismiss", "save", "goes"} << State::Closing;
    QTest::newRow("a second close, the send ends while it asks, saved later") << true << QList<E>{E::CloseRequest, E::CloseRequest, E::Saved} << QList<Answer>{{true, {E::SendEnded}}} << QStringList{waits, "stays", abandon, "note:", "dismiss", "save", "stays", "close"} << State::Closing;
    QTest::newRow("a second close, the send ends while it asks, its save fails, Nein") << true << QList<E>{E::CloseRequest, E::CloseRequest} << QList<Answer>{{false, {E::SendEnded, E::SaveFailed}}, {false}} << QStringList{waits, "stays", abandon, "note:", "dismiss", "save", unsaved, "stays"} << State::Open;
    QTest::newRow("the desktop ends: the window goes unsaved") << false << QList<E>{E::DesktopEnds, E::CloseRequest} << QList<Answer>() << QStringList{"goes"} << State::EndingUnsaved;
    QTest::newRow("the desktop ends during a send") << true << QList<E>{E::CloseRequest, E::DesktopEnds, E::CloseRequest} << QList<Answer>() << QStringList{waits, "stays", "goes"} << State::EndingUnsaved;
    QTest::newRow("a cancelled log-off: closes save again") << false << QList<E>{E::DesktopEnds, E::UserActive, E::CloseRequest} << QList<Answer>() << QStringList{"save", "stays"} << State::Saving;
    // clang-format on
}

void TestCloseFlow::table()
{
    QFETCH(bool, sendRuns);
    QFETCH(QList<Event>, events);
    QFETCH(QList<Answer>, answers);
    Recorder window;
    window.sendRuns = sendRuns;
    window.answers = answers;
    for (const Event event : events)
        window.deliver(event);
    QTEST(window.calls, "calls");
    QTEST(window.flow.state(), "state");
}

QTEST_GUILESS_MAIN(TestCloseFlow)
#include "tst_close_flow.moc"
