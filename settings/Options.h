#pragma once

#include <QString>
#include <QStringList>

namespace kovasim {

// Options.ini beside the executable, whatever the working directory.
QString optionsFilePath();

struct StoredOptions
{
    QString username;
    QString passwordKey;    // the legacy clear-text "Password" key, read only as a fallback
    QStringList recipients; // Number1..Number5, empty ones skipped, in key order
};

StoredOptions loadOptions(const QString& iniPath);
// The login as a start reads it: the file may store it other than it was typed (blanks trimmed,
// characters outside Windows-1252 as "?").
QString loadUsername(const QString& iniPath);

// The save in its steps; each throws Failure("Unable to write to <path>") at the first write that fails.
void saveUsername(const QString& iniPath, const QString& username);
// Writes Number1..NumberK and removes NumberK+1..Number5, so the file mirrors the list.
void saveRecipients(const QString& iniPath, const QStringList& recipients);
// Both, in that order.
void saveOptions(const QString& iniPath, const QString& username, const QStringList& recipients);

// Called once the credential store has taken the password.
void removeClearTextPassword(const QString& iniPath);

} // namespace kovasim
