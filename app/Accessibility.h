#pragma once

#include <QString>

class QWidget;

namespace kovasim {

// The window is a scroll area, which screen readers would present as a filler: it is presented as the
// frame it is. Once per program.
void presentWindowAsFrame();

// A list to choose from keeps its own name for a screen reader, whatever entry is chosen: Qt names a
// combo box on Linux by its current text, so after a choice "Letzte Empfänger" would be read as the
// entry. The chosen entry is its value, as on other platforms. Once per program, for lists of this
// object name.
void keepNameOfList(const QString& objectName);

// A label for a control that has no visible one of its own (the password beside "Login:", the number
// and the list beside "To:"): screen readers follow it as the control's "labelled by" relation. The
// label is not shown; the window looks as it always has.
void addHiddenLabel(QWidget* control, const QString& text);

} // namespace kovasim
