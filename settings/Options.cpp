#include "settings/Options.h"

#include "core/RecentRecipientsLimit.h"
#include "settings/IniFile.h"

#include <QCoreApplication>

namespace kovasim {

namespace {

const QString userSection = QStringLiteral("Userdata");
const QString usernameKey = QStringLiteral("Username");
const QString passwordKey = QStringLiteral("Password");
const QString recipientSection = QStringLiteral("To");

QString recipientKey(int position)
{
    return QStringLiteral("Number%1").arg(position);
}

} // namespace

QString optionsFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Options.ini");
}

StoredOptions loadOptions(const QString& iniPath)
{
    const IniFile ini(iniPath);
    StoredOptions options;
    options.username = loadUsername(iniPath);
    options.passwordKey = ini.read(userSection, passwordKey);
    for (int position = 1; position <= maxRecentRecipients; ++position) {
        const QString entry = ini.read(recipientSection, recipientKey(position));
        if (!entry.isEmpty())
            options.recipients.append(entry);
    }
    return options;
}

QString loadUsername(const QString& iniPath)
{
    return IniFile(iniPath).read(userSection, usernameKey);
}

void saveUsername(const QString& iniPath, const QString& username)
{
    IniFile(iniPath).write(userSection, usernameKey, username);
}

// Keys past the list's end are removed: left in place, an old Number5 would come back at the next start
// as a duplicate of an entry that moved up.
void saveRecipients(const QString& iniPath, const QStringList& recipients)
{
    IniFile ini(iniPath);
    const int count = qMin(static_cast<int>(recipients.size()), maxRecentRecipients);
    for (int position = 1; position <= count; ++position)
        ini.write(recipientSection, recipientKey(position), recipients.at(position - 1));
    for (int position = count + 1; position <= maxRecentRecipients; ++position)
        ini.remove(recipientSection, recipientKey(position));
}

void saveOptions(const QString& iniPath, const QString& username, const QStringList& recipients)
{
    saveUsername(iniPath, username);
    saveRecipients(iniPath, recipients);
}

void removeClearTextPassword(const QString& iniPath)
{
    IniFile(iniPath).remove(userSection, passwordKey);
}

} // namespace kovasim
