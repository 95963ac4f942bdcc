#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kovasim {

// Where Options.ini lives, chosen once at start: beside the executable when it is there already or that
// directory can be written (a portable copy), else in the user's own configuration directory (an
// installed copy, whose directory only an administrator may write).
struct OptionsLocation
{
    QString path;
    bool createDirectory = false; // the user's directory is made at the first save
};
OptionsLocation chooseOptionsLocation(const QString& programDirectory, const QString& userDirectory);
OptionsLocation optionsLocation();

struct StoredOptions
{
    QString username;
    QString passwordKey;    // the legacy clear-text "Password" key, read only as a fallback
    QStringList recipients; // Number1..Number5, empty ones skipped, in key order
};

StoredOptions parseOptions(const QByteArray& text);

// The edits of a save, on the file's text; every other line stays as it was.
QByteArray withUsername(const QByteArray& text, const QString& username);
// Writes Number1..NumberK and removes NumberK+1..Number5, so the file mirrors the list.
QByteArray withRecipients(const QByteArray& text, const QStringList& recipients);
QByteArray withoutClearTextPassword(const QByteArray& text);

// The login as the next start reads it back: the file may store it other than it was typed (blanks
// trimmed, characters outside Windows-1252 as "?"), and its password must be found under that.
QString usernameAsStored(const QString& username);

} // namespace kovasim
