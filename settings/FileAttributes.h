#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace kovasim {

// Gives a new file, open at descriptor, what the file it is about to replace carries besides its bytes:
// its owner and group, its access list and extended attributes, and its whole mode, in the order that
// keeps each of them (the owner first, since a change of owner clears the setgid bit and capabilities;
// the mode last, since an access list sets the group bits). Call it once every byte is written: a write
// after it clears file capabilities. Returns why something could not be kept, where the file must then
// stay as it is; nothing when all was kept.
std::optional<QString> keepWhatTheFileCarries(const QByteArray& oldPath, const struct stat& old,
                                              int descriptor);

} // namespace kovasim
