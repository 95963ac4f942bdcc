// With the system's libraries: libattr copies the extended attributes, libacl the access list. The access
// list is an attribute too (system.posix_acl_access), but libacl also takes away the one the new file got
// from the folder's default where the old file has none, and knows what a file system without them means.
#include "settings/FileAttributes.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <QScopeGuard>
#include <QStringList>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <type_traits>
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

bool isUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

QString attributesNotKept(const QStringList& names)
{
    return QStringLiteral("Die Zugriffsrechte oder Attribute der Datei (%1) ließen sich nicht auf die neue "
                          "Fassung übertragen; die Datei bleibt daher unverändert.")
        .arg(names.join(QStringLiteral(", ")));
}

// What one copy by libattr met. It tells each failure through the error context right after it asked
// the check about the attribute concerned, and only with errno and a message for a person, so the check
// notes the name and the failure is told apart by errno.
struct Trouble
{
    QByteArray asked;          // the attribute asked about last, whom a failure now concerns
    QList<QByteArray> offered; // those the check let through
    QList<QByteArray> failed;
    bool unsupported = false; // the new file refused at least one as unsupported; libattr says so last
    bool changed = false;     // the old file's list or a value grew between libattr's two questions
};

struct TroubleContext
{
    error_context context; // first: libattr's pointer to it is one to the whole
    Trouble* trouble;
};
static_assert(std::is_standard_layout_v<TroubleContext>);

Trouble& troubleOf(error_context* context)
{
    return *reinterpret_cast<TroubleContext*>(context)->trouble;
}

// Every attribute but the labels of security modules, whatever /etc/xattr.conf says: a module labels a
// new file itself when it is made, and its label is not the old file's to give. A capability is no
// label and goes on with the rest. The access list is libacl's to carry.
int shallBeCopied(const char* name, error_context* context)
{
    Trouble& trouble = troubleOf(context);
    trouble.asked = name;
    if (trouble.asked.startsWith("system.posix_acl_") ||
        (trouble.asked.startsWith("security.") && trouble.asked != "security.capability"))
        return 0;
    trouble.offered << trouble.asked;
    return 1;
}

void noteFailure(error_context* context, const char*, ...)
{
    const int error = errno;
    Trouble& trouble = troubleOf(context);
    if (error == ENODATA) // gone from the old file since it was listed: nothing left to copy
        return;
    if (error == ERANGE)
        trouble.changed = true;
    else if (isUnsupported(error))
        trouble.unsupported = true;
    else
        trouble.failed << (trouble.asked.isEmpty() ? QByteArrayLiteral("?") : trouble.asked);
}

// The names of the attributes that did not go onto the new file, asked again while the old one's grew.
QList<QByteArray> copyAttributes(const QByteArray& oldPath, int oldDescriptor, int descriptor)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        Trouble trouble;
        TroubleContext context{{noteFailure, nullptr, nullptr}, &trouble};
        // The new file's name only goes into messages for a person, which are not kept.
        ::attr_copy_fd(oldPath.constData(), oldDescriptor, "", descriptor, shallBeCopied, &context.context);
        if (trouble.changed)
            continue;
        if (trouble.unsupported) {
            for (const QByteArray& name : std::as_const(trouble.offered)) {
                if (::fgetxattr(descriptor, name.constData(), nullptr, 0) < 0 &&
                    !trouble.failed.contains(name))
                    trouble.failed << name;
            }
        }
        return trouble.failed;
    }
    return {QByteArrayLiteral("?")};
}

// The old file's access list, its mask included. Where it has none, the one its mode makes, which takes
// away a list the new file got from the folder's default. Nothing to keep where there are none at all.
bool keepAccessList(int oldDescriptor, int descriptor)
{
    const acl_t list = ::acl_get_fd(oldDescriptor);
    if (!list)
        return isUnsupported(errno);
    const bool kept =
        ::acl_set_fd(descriptor, list) == 0 || (isUnsupported(errno) && ::acl_equiv_mode(list, nullptr) == 0);
    ::acl_free(list);
    return kept;
}

// Every attribute of the old file goes onto the new one, and so does its access list, or the lack of one.
// The old file is opened by its name once more: what opens must be the file read, not a link or another
// file put there meanwhile.
std::optional<QString> keepAttributes(const QByteArray& oldPath, const struct stat& old, int descriptor)
{
    const int oldDescriptor =
        ::open(oldPath.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (oldDescriptor < 0)
        return attributesNotKept({QStringLiteral("?")});
    const auto closeOld = qScopeGuard([oldDescriptor] { ::close(oldDescriptor); });
    struct stat opened = {};
    if (::fstat(oldDescriptor, &opened) != 0 || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino)
        return attributesNotKept({QStringLiteral("?")});
    QStringList failed;
    for (const QByteArray& name : copyAttributes(oldPath, oldDescriptor, descriptor))
        failed << QString::fromLatin1(name);
    if (!keepAccessList(oldDescriptor, descriptor))
        failed << QStringLiteral("ACL");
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
    if (std::optional<QString> failure = keepAttributes(oldPath, old, descriptor))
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
