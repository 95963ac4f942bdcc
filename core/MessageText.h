#pragma once

#include <QString>

namespace kovasim {

// A message that ends in a letter or a digit (any character above ".") gains a full stop.
QString withFullStop(const QString& message);
// The messages keep their bytes; on screen each line-break pair ("\n\r" or "\r\n") is one break.
QString displayText(const QString& text);
// A time limit as a user reads it: whole seconds, rounded up, at least one ("1 Sekunde", "30 Sekunden").
QString secondsText(int milliseconds);

} // namespace kovasim
