#pragma once

#include "core/MessageText.h"

#include <QObject>
#include <QString>

class QMessageBox;

namespace kovasim {

// The executable's file name cut before its first ".", with every character after the first in lower
// case: "ABC.DEF.EXE" gives "Abc".
QString programTitleFromPath(const QString& executablePath);
void setProgramTitle(const QString& title);
QString programTitle();

// The modal message box for the program's own messages: program title, no icon, one "OK" that is the
// default and the cancel button. Returns when the user has closed it; the event loop runs meanwhile.
// Details (the system's own words, for whoever is asked for help) open under a button of the box.
void showMessage(const QString& text, const QString& details = QString());
// The box that tells a send's outcome, as showMessage's without details. Built ahead by prepareOutcomeBox,
// while there is time (a send waits for the gateway), the outcome shows without the moment its box takes
// to be built; the box stays hidden, and out of a screen reader's reach, until it shows.
void showOutcome(const QString& text);
void prepareOutcomeBox();
// The box for failures no handler deals with: stop icon, the full-stop rule.
void showDefaultError(const QString& message);
// A question under the program title with "Ja" and "Nein" (Alt+J, Alt+N). "Nein" is the default and the
// cancel button: Enter or Escape held too long, or pressed once more, never says yes. True for "Ja".
// Every box takes a fresh press of a key, never a held key's repeats.
bool askQuestion(const QString& text);
// Closes the question that was asked last and is still open, as its "Nein" does: for a question whose
// reason has gone meanwhile. Nothing when none is open.
void dismissOpenQuestion();

// Tells whoever listens that a box is open, after its event loop has started (tests answer it there),
// and that it has closed (the key that closed it must not go on to the window).
class BoxNotifier : public QObject
{
    Q_OBJECT
public:
    static BoxNotifier* instance();
signals:
    void boxShown(QMessageBox* box);
    void boxClosed();
};

} // namespace kovasim
