#pragma once

// Bytes and whole files in tests: literals that hold NUL bytes, and files whose absence must show in a
// comparison.

#include <functional>
#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

// The bytes of a literal that holds NUL bytes, without the terminating one.
template <qsizetype N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

inline QByteArray fileContent(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

inline bool putFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

#ifdef Q_OS_UNIX
inline constexpr uid_t nobodyUid = 65534;

// Permissions do not stop root, and the tests run as root: there the check runs in a child process that
// has become the user nobody. Returns the check's own result, or -1 when the child could not run it.
inline int asUnprivilegedUser(const std::function<int()>& check)
{
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobodyUid) != 0 || ::setuid(nobodyUid) != 0)
            ::_exit(255);
        ::_exit(check());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

inline bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

#endif

#ifdef Q_OS_LINUX
// Every extended attribute of the path itself (a link's own, not its target's), the access lists
// included, with its value.
inline QMap<QByteArray, QByteArray> attributesOf(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QMap<QByteArray, QByteArray> attributes;
    QByteArray names(::llistxattr(encoded.constData(), nullptr, 0) > 0 ? 4096 : 0, '\0');
    const ssize_t size =
        names.isEmpty() ? 0 : ::llistxattr(encoded.constData(), names.data(), size_t(names.size()));
    for (const QByteArray& name : names.left(qMax<ssize_t>(size, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(4096, '\0');
        const ssize_t got =
            ::lgetxattr(encoded.constData(), name.constData(), value.data(), size_t(value.size()));
        attributes.insert(name, value.left(qMax<ssize_t>(got, 0)));
    }
    return attributes;
}
#endif
