#pragma once

#include <QString>

namespace kovasim {

// What went wrong, as the user is told it: the first line (the system's or Qt's own words, as a box or
// standard error shows them) and, on the lines after it, why and what to do, where that is known. Where a
// result carries nothing else, it is an optional of this: present means failed.
struct Failure
{
    QString message;
    QString details = QString();

    QString text() const { return details.isEmpty() ? message : message + QLatin1Char('\n') + details; }
};

} // namespace kovasim
