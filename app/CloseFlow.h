#pragma once

#include <functional>
#include <QString>

namespace kovasim {

// When the window may go. A close request waits for a running send to end (its outcome is shown and its
// recipient remembered as usual), then for the options save; a save that fails keeps the window unless
// the user chooses to close without it; the end of the desktop session closes at once, without the save.
//
//   state              close request                    send ended     save ended           desktop ends
//   Open               send runs: AwaitingSend          -              -                    EndingUnsaved
//                      else: Saving
//   AwaitingSend       asks; Ja: Saving                 Saving (and    -                    EndingUnsaved
//                                                       the question
//                                                       goes)
//   Saving             waits                            -              saved: Closing       EndingUnsaved
//                                                                      failed: asks; Ja:
//                                                                      Closing, Nein: Open
//   Closing            the window goes                  -              -                    -
//   EndingUnsaved      the window goes                  -              -                    -
//
// Any input of the user in EndingUnsaved means the log-off was cancelled: back to Open.
class CloseFlow
{
public:
    enum class State { Open, AwaitingSend, Saving, Closing, EndingUnsaved };

    // What the flow needs of the window.
    struct Window
    {
        std::function<bool()> sendRuns;
        std::function<void()> save; // the options save; its end comes back through saveEnded()
        std::function<bool(const QString& question)> ask;
        std::function<void(const QString& note)> showNote;
        std::function<void()> close;           // a close request from the flow itself
        std::function<void()> dismissQuestion; // closes the flow's open question as its "Nein" does
    };

    explicit CloseFlow(Window window) : m_window(std::move(window)) {}

    State state() const { return m_state; }

    // The window's close event: true when the window may go now.
    bool closeRequested();
    void sendEnded();
    void saveEnded(bool saved);
    void desktopSessionEnding();
    void userActive();

private:
    void startSave();
    void closeWindow();

    Window m_window;
    State m_state = State::Open;
    bool m_inCloseRequest = false;
    bool m_asking = false; // the question whether to close without waiting is open
};

} // namespace kovasim
