#include "app/CloseFlow.h"

#include "app/StatusPanel.h"

#include <utility>

namespace kovasim {

namespace {
const QString abandonSendQuestion =
    QStringLiteral("Eine SMS wird gerade gesendet. Ohne auf ihr Ergebnis zu warten, schließen?\nDann "
                   "erfahren Sie nicht, ob sie angekommen ist.");
const QString closeUnsavedQuestion = QStringLiteral(
    "Die Einstellungen konnten nicht gespeichert werden. Ohne Speichern schließen?\nDer Login und die "
    "Empfänger, an die Sie seit dem Start gesendet haben, werden dann nicht gespeichert.");
} // namespace

bool CloseFlow::closeRequested()
{
    m_inCloseRequest = true;
    switch (m_state) {
    case State::Open:
        if (m_window.sendRuns()) {
            m_state = State::AwaitingSend;
            m_window.showNote(closesAfterSendNote());
        } else {
            startSave();
        }
        break;
    case State::AwaitingSend: {
        // The send may end while the question is open: its end takes the question away and starts the
        // save, as if nobody had asked.
        m_asking = true;
        const bool abandon = m_window.ask(abandonSendQuestion);
        m_asking = false;
        if (abandon && m_state == State::AwaitingSend)
            startSave();
        break;
    }
    case State::Saving:
    case State::Closing:
    case State::EndingUnsaved:
        break;
    }
    m_inCloseRequest = false;
    return m_state == State::Closing || m_state == State::EndingUnsaved;
}

void CloseFlow::sendEnded()
{
    if (m_state != State::AwaitingSend)
        return;
    m_window.showNote(QString());
    if (std::exchange(m_asking, false))
        m_window.dismissQuestion();
    startSave();
}

void CloseFlow::saveEnded(bool saved)
{
    if (m_state != State::Saving)
        return;
    if (saved || m_window.ask(closeUnsavedQuestion)) {
        m_state = State::Closing;
        closeWindow();
    } else {
        m_state = State::Open;
    }
}

void CloseFlow::desktopSessionEnding()
{
    if (m_state != State::Closing)
        m_state = State::EndingUnsaved;
}

void CloseFlow::userActive()
{
    if (m_state == State::EndingUnsaved)
        m_state = State::Open;
}

void CloseFlow::startSave()
{
    m_state = State::Saving;
    m_window.save();
}

// Inside the close event the answer is its return value; a second close request there would recurse.
void CloseFlow::closeWindow()
{
    if (!m_inCloseRequest)
        m_window.close();
}

} // namespace kovasim
