/*
 * Opens a path for reading and turns down what is not a plain file, in one version for Unix and
 * one for other systems. The Unix one opens first and then examines the descriptor; the other asks
 * about the name before it opens. Both return early with a problem set and no file, or hand over
 * the open QFile.
 */
#include "core/RegularFile.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace kovasim {

#ifdef Q_OS_UNIX

RegularFile openRegularFile(const QString& path)
{
    RegularFile opened;
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        // Saved at once, as later calls may overwrite errno.
        const int error = errno;
        opened.problem = error == ENOENT   ? RegularFile::Problem::Missing
                         : error == EACCES ? RegularFile::Problem::NotPermitted
                                           : RegularFile::Problem::Other;
        opened.errorText = qt_error_string(error);
        return opened;
    }
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        opened.problem = RegularFile::Problem::NotRegular;
        return opened;
    }
    // Drops the file type bits: 0100600 becomes 0600.
    opened.permissionBits = int(status.st_mode & 07777);
    auto file = std::make_unique<QFile>();
    // Once this succeeds, the QFile closes the descriptor; if it fails, the descriptor is still
    // ours to close.
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        opened.problem = RegularFile::Problem::Other;
        opened.errorText = file->errorString();
        return opened;
    }
    opened.file = std::move(file);
    return opened;
}

#else

// Windows knows no pipes or devices under a file name a user would give; its files are private through
// their access lists, not through mode bits.
RegularFile openRegularFile(const QString& path)
{
    RegularFile opened;
    const QFileInfo info(path);
    if (!info.exists()) {
        opened.problem = RegularFile::Problem::Missing;
        return opened;
    }
    // Tested after exists(), because isFile() is also false for a missing path.
    if (!info.isFile()) {
        opened.problem = RegularFile::Problem::NotRegular;
        return opened;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        opened.problem = RegularFile::Problem::Other;
        opened.errorText = file->errorString();
        return opened;
    }
    opened.file = std::move(file);
    return opened;
}

#endif

} // namespace kovasim
