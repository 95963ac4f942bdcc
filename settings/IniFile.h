#pragma once

#include <functional>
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
// in one rename (or, where the directory allows no temporary file, is written in place). A stop at any
// moment leaves the old file or the new one. An edit that fails, or finds the file unreadable, throws
// Failure("Unable to write to <path>").
class IniFile
{
public:
    enum class EditResult { Done, Busy };
    using Change = std::function<QByteArray(const QByteArray& text)>;

    // The points of an edit at which a test stops the program to show that the file stays whole, or
    // holds it to show that a second program waits for the first.
    enum class EditStep { Started, Busy, Locked, Read, TemporaryOpened, Written, Replaced, Unlocked };
    using StepHook = void (*)(EditStep step);
    static void setStepHook(StepHook hook);

    explicit IniFile(QString path);

    QString path() const { return m_path; }
    QByteArray load() const;
    // Busy when another program holds the lock; nothing has been read or written then.
    EditResult edit(const Change& change);
    QString writeFailureMessage() const;

private:
    struct Content
    {
        QByteArray text;
        bool whole; // the file is missing, or is a regular file that was read to its end
    };
    Content readContent() const;
    void store(const QByteArray& text);

    QString m_path;
};

} // namespace kovasim
