#pragma once

#include <memory>
#include <QFile>
#include <QString>

namespace kovasim {

// A file opened for reading only when it is a plain file. The checks look at what was opened, not at
// the name, which could be swapped in between, and the open never blocks: without O_NONBLOCK the open
// of a pipe would wait for a writer for ever, and a device may never end.
struct RegularFile
{
    enum class Problem { None, Missing, NotPermitted, NotRegular, Other };
    std::unique_ptr<QFile> file; // open for reading; none when there is a problem
    Problem problem = Problem::None;
    QString errorText;       // the system's words, for Other
    int permissionBits = -1; // the mode's lower twelve bits where the system has them, else -1
};

RegularFile openRegularFile(const QString& path);

} // namespace kovasim
