#pragma once

#include <QStringList>

class QTextEdit;

namespace kovasim {

// The lines of a word-wrapping text field as it shows them: a wrapped paragraph gives one line per shown
// line; an empty last line does not count and an empty field has none.
QStringList shownLines(QTextEdit* memo);

} // namespace kovasim
