#pragma once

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

// One INI file on disk. Values are Windows-1252. Every write replaces the file atomically (a temporary
// file in the same directory, then a rename), or writes it in place where the directory allows no
// temporary file; a write that fails, or finds the file unreadable, throws
// Failure("Unable to write to <path>").
class IniFile
{
public:
    explicit IniFile(QString path);

    QString path() const { return m_path; }
    QString read(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    void write(const QString& section, const QString& key, const QString& value);
    void remove(const QString& section, const QString& key);

private:
    struct Content
    {
        QByteArray text;
        bool whole; // the file is missing, or was read to its end
    };
    Content readContent() const;
    QByteArray load() const;
    QByteArray loadForEdit() const;
    QString writeFailureMessage() const;
    void store(const QByteArray& text);

    QString m_path;
};

} // namespace kovasim
