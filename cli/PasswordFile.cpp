#include "cli/PasswordFile.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <QFileInfo>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kovasim {

namespace {

QString named(const QString& path)
{
    return QStringLiteral("die Passwortdatei „%1“").arg(QDir::toNativeSeparators(path));
}

PasswordFile refused(const QString& path, const QString& reason)
{
    return {nullptr, named(path) + QLatin1Char(' ') + reason};
}

const QString notAPlainFile = QStringLiteral("ist keine gewöhnliche Datei.");

} // namespace

#ifdef Q_OS_WIN

// The user's own folders are private through their access lists; there are no mode bits to check.
PasswordFile openPasswordFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return refused(path, QStringLiteral("gibt es nicht."));
    if (!info.isFile())
        return refused(path, notAPlainFile);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return refused(path, QStringLiteral("lässt sich nicht lesen: %1.").arg(file->errorString()));
    return {std::move(file), {}};
}

#else

// The checks look at what was opened, not at the name, which could be swapped in between; without
// O_NONBLOCK the open of a pipe would wait for a writer.
PasswordFile openPasswordFile(const QString& path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT)
            return refused(path, QStringLiteral("gibt es nicht."));
        if (error == EACCES)
            return refused(path, QStringLiteral("darf nicht gelesen werden."));
        return refused(path, QStringLiteral("lässt sich nicht öffnen: %1.").arg(qt_error_string(error)));
    }
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return refused(path, notAPlainFile);
    }
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(descriptor);
        const QString mode = QString::number(status.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
        return refused(path, QStringLiteral("kann auch von anderen gelesen werden (Modus %1); nur ihr "
                                            "Eigentümer darf sie lesen können (chmod 600).")
                                 .arg(mode));
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return refused(path, QStringLiteral("lässt sich nicht lesen: %1.").arg(file->errorString()));
    }
    return {std::move(file), {}};
}

#endif

} // namespace kovasim
