#pragma once

#include <memory>
#include <QFile>
#include <QString>

namespace kovasim {

// The file that holds the password for runs without a credential store (cron): opened only when it is a
// plain file that no one but its owner can read, as ssh treats a private key.
struct PasswordFile
{
    std::unique_ptr<QFile> file; // open for reading, or null
    QString refusal;             // why not, when file is null: a German clause ("die Passwortdatei …")
};

// Never blocks: a pipe or a device in its place is refused, not waited on.
PasswordFile openPasswordFile(const QString& path);

} // namespace kovasim
