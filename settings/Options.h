#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kovasim {

// Where Options.ini lives, chosen once at start. An installed program (the package, an install into a
// system prefix) always uses the user's own configuration directory. A portable copy keeps its file
// beside the executable where that directory can be written; where it cannot, the user's file is used,
// and a file found beside the program is read until the user's file exists, so nothing is ever written
// in place in a directory that takes no temporary file.
struct OptionsLocation
{
    QString path;
    bool createDirectory = false; // the user's directory is made at the first save
    QString seedPath = QString(); // read while path is missing: the file beside a portable copy
    // Why there is no place for the file (path is empty then): no home to put the user's folder in.
    QString missing = QString();
};
// Whether this build is a portable copy: decided by the build, not by what the user may write.
bool isPortableBuild();
OptionsLocation chooseOptionsLocation(const QString& programDirectory, const QString& userDirectory,
                                      bool portable);
// The place for this program, in the folder it was started from.
OptionsLocation optionsLocation(bool portable = isPortableBuild());
// The file as a help or a message names it: its path in the system's form, or why there is none.
QString shownPath(const OptionsLocation& location);

// ~/.config/kovasim-sms ($XDG_CONFIG_HOME when it is an absolute path), %APPDATA%\kovasim-sms on Windows.
// Empty where there is no home (see homeDirectory()).
QString userOptionsDirectory();
// The user's home: $HOME where it is an absolute path, else the one the system's user database names
// (a service manager or "env -i" may start a program without HOME); empty where neither has one, never
// the file system's root in its place.
QString homeDirectory();
// Why there is no user folder, for the user: no HOME and no home in the user database.
QString noHomeText();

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
