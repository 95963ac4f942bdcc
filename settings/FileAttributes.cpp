// With the system's own calls: an access list is the extended attribute system.posix_acl_access, so
// copying every attribute byte for byte carries it whole, mask included, without libacl.
#include "settings/FileAttributes.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <QStringList>
#include <sys/xattr.h>
#include <unistd.h>

namespace kovasim {

namespace {

QString userName(uid_t uid)
{
    const struct passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const struct group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// A security module labels a new file itself when it is made; its label is not the old file's to give.
bool isLabelOfASecurityModule(const QByteArray& name)
{
    return name == "security.selinux" || name.startsWith("security.SMACK64") || name == "security.apparmor";
}

bool isUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The names of the attributes, asked again when the list grew between the two questions. Nothing on a
// file system without them.
std::optional<QList<QByteArray>> attributeNames(const std::function<ssize_t(char*, size_t)>& list)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return isUnsupported(errno) ? std::optional(QList<QByteArray>()) : std::nullopt;
        QByteArray names(size, '\0');
        const ssize_t got = list(names.data(), size_t(names.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        names.truncate(got);
        QList<QByteArray> split = names.split('\0');
        split.removeAll(QByteArray());
        return split;
    }
    return std::nullopt;
}

std::optional<QByteArray> attributeValue(const QByteArray& path, const QByteArray& name, bool* vanished)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(path.constData(), name.constData(), nullptr, 0);
        if (size < 0) {
            *vanished = errno == ENODATA;
            return std::nullopt;
        }
        QByteArray value(size, '\0');
        const ssize_t got =
            ::getxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0) {
            *vanished = errno == ENODATA;
            return std::nullopt;
        }
        value.truncate(got);
        return value;
    }
    return std::nullopt;
}

QString attributesNotKept(const QStringList& names)
{
    return QStringLiteral("Die Zugriffsrechte oder Attribute der Datei (%1) ließen sich nicht auf die neue "
                          "Fassung übertragen; die Datei bleibt daher unverändert.")
        .arg(names.join(QStringLiteral(", ")));
}

QString shownName(const QByteArray& name)
{
    return name == "system.posix_acl_access" ? QStringLiteral("ACL") : QString::fromLatin1(name);
}

// Every attribute of the old file goes onto the new one, and what the new one got by itself (an access
// list inherited from the directory's default) and the old one lacks goes again.
std::optional<QString> keepAttributes(const QByteArray& oldPath, int descriptor)
{
    const std::optional<QList<QByteArray>> oldNames = attributeNames(
        [&oldPath](char* names, size_t size) { return ::listxattr(oldPath.constData(), names, size); });
    const std::optional<QList<QByteArray>> newNames = attributeNames(
        [descriptor](char* names, size_t size) { return ::flistxattr(descriptor, names, size); });
    if (!oldNames || !newNames)
        return attributesNotKept({QStringLiteral("?")});
    QStringList failed;
    for (const QByteArray& name : *oldNames) {
        if (isLabelOfASecurityModule(name))
            continue;
        bool vanished = false;
        const std::optional<QByteArray> value = attributeValue(oldPath, name, &vanished);
        if (!value) {
            if (!vanished)
                failed << shownName(name);
            continue;
        }
        if (::fsetxattr(descriptor, name.constData(), value->constData(), size_t(value->size()), 0) != 0)
            failed << shownName(name);
    }
    for (const QByteArray& name : *newNames) {
        if (!oldNames->contains(name) && !isLabelOfASecurityModule(name) &&
            ::fremovexattr(descriptor, name.constData()) != 0 && errno != ENODATA)
            failed << shownName(name);
    }
    if (!failed.isEmpty())
        return attributesNotKept(failed);
    return std::nullopt;
}

} // namespace

std::optional<QString> keepWhatTheFileCarries(const QByteArray& oldPath, const struct stat& old,
                                              int descriptor)
{
    struct stat now = {};
    if (::fstat(descriptor, &now) != 0)
        return QString();
    // A save by root must leave a user's file that user's. Where the process may not give the file away,
    // the old one stays.
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(descriptor, old.st_uid, old.st_gid) != 0) {
        if (now.st_uid != old.st_uid)
            return QStringLiteral(
                       "Die Datei gehört %1 (Gruppe %2) und bleibt unverändert: Eine neue Datei würde "
                       "%3 (Gruppe %4) gehören und wäre für %1 womöglich nicht lesbar.")
                .arg(userName(old.st_uid), groupName(old.st_gid), userName(now.st_uid),
                     groupName(now.st_gid));
        // Only the group would change: those who read the file as members of its group would lose it.
        return QStringLiteral(
                   "Die Datei gehört %1 (Gruppe %2) und bleibt unverändert: Eine neue Datei gehörte "
                   "der Gruppe %3, und wer sie bisher über die Gruppe %2 lesen durfte, könnte es "
                   "womöglich nicht mehr.")
            .arg(userName(old.st_uid), groupName(old.st_gid), groupName(now.st_gid));
    }
    // Whoever the old file lets read it (an access list) may read the new one, no one more.
    if (std::optional<QString> failure = keepAttributes(oldPath, descriptor))
        return failure;
    // Asked only when it differs: a file system without modes (FAT on a stick) may refuse even a change
    // to what it shows already. The setgid bit and 0000 are kept too.
    const mode_t mode = old.st_mode & 07777;
    if (::fstat(descriptor, &now) != 0)
        return QString();
    if ((now.st_mode & 07777) == mode)
        return std::nullopt;
    if (::fchmod(descriptor, mode) != 0 || ::fstat(descriptor, &now) != 0 || (now.st_mode & 07777) != mode)
        return QStringLiteral("Die Zugriffsrechte der Datei (%1) ließen sich nicht auf die neue Fassung "
                              "übertragen; die Datei bleibt daher unverändert.")
            .arg(mode, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

} // namespace kovasim
