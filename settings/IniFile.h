#pragma once

#include "core/Failure.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <QString>

namespace kovasim {

// Editing of INI text with the semantics of the Windows private-profile functions: section and key names
// match without regard to case, values are stored as they are (no quotes, no escapes), and a write or a
// removal leaves every other line exactly as it was.
namespace IniText {
constexpr qsizetype maxValueLength = 2047;

// The value, cut to maxValueLength bytes; the default when the section or the key is missing.
QByteArray read(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                const QByteArray& defaultValue = {});
// Replaces the value, or adds the key (and the section) when missing.
QByteArray write(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                 const QByteArray& value);
// Removes the key's line; a missing key leaves the text as it is.
QByteArray remove(const QByteArray& text, const QByteArray& section, const QByteArray& key);
} // namespace IniText

// One INI file on disk, in Windows-1252. Reading never fails: a file that is missing or cannot be read
// gives empty text. An edit is one read-change-replace of the whole file under a lock file beside it, so
// two programs never mix their edits; the new text goes to a temporary file that then replaces the file
// in one rename, keeping the old file's owner, group, mode, access list and extended attributes. A stop at
// any moment leaves the old file or the new one; where no temporary file can be made beside it, the file
// is not written at all. A path that is a symbolic link stands for the file it leads to: that file is
// locked and replaced, and the link stays. Only the file that was read is replaced: a path that leads to
// another file by then (a link swapped in meanwhile) fails the edit, and nothing is written through it.
class IniFile
{
public:
    using Change = std::function<QByteArray(const QByteArray& text)>;
    // Options.ini is touched for a few milliseconds per save; a lock older than this is left over from a
    // program that hangs, and one whose program has ended is stale at once (QLockFile checks the process).
    static constexpr int staleLockMs = 10000;
    // The fixed part of the temporary file's name, after the file's own name: a name no user picks, so
    // that the clean-up of leftovers can never take a file of the user's.
    static const QString temporaryInfix;

    struct EditResult
    {
        enum class Outcome { Done, Busy, Failed };
        Outcome outcome = Outcome::Done;
        // For Failed: "Unable to write to <path>", and why, where that is known.
        Failure failure = {};
    };

    // The program that holds the lock, as its lock file tells; empty fields when it tells nothing.
    struct LockHolder
    {
        qint64 processId = 0;
        QString program;
    };

    // While the file at path is missing, reading gives seedPath's text instead, so that the first edit
    // starts from it.
    explicit IniFile(QString path, QString seedPath = QString());

    QString path() const { return m_path; }
    QByteArray load() const;
    // Busy when another program holds the lock; nothing has been read or written then. Failed when the
    // file could not be read whole or not be replaced; it is as it was then.
    EditResult edit(const Change& change);
    QString writeFailureMessage() const;
    LockHolder lockHolder() const;
    // The lock file of the file this path stands for.
    QString lockPath() const;

private:
    // Which file was read: none (the path was missing), or the one with this device and inode.
    struct Identity
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
    };
    struct Content
    {
        QByteArray text;
        bool whole; // the file is missing, or is a regular file that was read to its end
        Identity identity = Identity();
    };
    static Content readFile(const QString& path);
    Content readContent(const QString& target) const;
    QString targetPath() const;
    bool stillLeadsTo(const Identity& identity) const;
    void removeLeftoverTemporaries(const QString& target) const;
    std::optional<QString> store(const QByteArray& text, const QString& target,
                                 const Identity& identity) const;
    EditResult failed(const QString& reason = QString()) const;

    QString m_path;
    QString m_seedPath;
};

} // namespace kovasim
