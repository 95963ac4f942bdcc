#include "settings/Options.h"

#include "core/RecentRecipientsLimit.h"
#include "core/Windows1252.h"
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif

namespace kovasim {

namespace {

const QByteArray userSection = QByteArrayLiteral("Userdata");
const QByteArray usernameKey = QByteArrayLiteral("Username");
const QByteArray passwordKey = QByteArrayLiteral("Password");
const QByteArray recipientSection = QByteArrayLiteral("To");
const QString fileName = QStringLiteral("Options.ini");

QByteArray recipientKey(int position)
{
    return QByteArrayLiteral("Number") + QByteArray::number(position);
}

QString value(const QByteArray& text, const QByteArray& section, const QByteArray& key)
{
    return fromWindows1252(IniText::read(text, section, key));
}

// Tried rather than asked: permission bits and ACLs do not tell everything (a read-only medium, a folder
// that Windows protects), and asking the file system is the one answer that holds.
bool canCreateFilesIn(const QString& directory)
{
    QTemporaryFile probe(QDir(directory).filePath(QStringLiteral("Options.probe.XXXXXX")));
    return probe.open();
}

} // namespace

bool isPortableBuild()
{
#ifdef KOVASIM_PORTABLE
    return true;
#else
    return false;
#endif
}

// Qt's own answer without HOME is the root of the file system, where a program started as root would
// make its folder.
QString homeDirectory()
{
#ifdef Q_OS_WIN
    return QDir::homePath();
#else
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        const QString fromDatabase = QFile::decodeName(found->pw_dir);
        if (QDir::isAbsolutePath(fromDatabase))
            return fromDatabase;
    }
    return QString();
#endif
}

QString shownPath(const OptionsLocation& location)
{
    return location.path.isEmpty() ? QStringLiteral("(keine: %1)").arg(location.missing)
                                   : QDir::toNativeSeparators(location.path);
}

QString noHomeText()
{
    return QStringLiteral("Es gibt keinen Ordner für Options.ini: HOME ist nicht gesetzt, und die "
                          "Benutzerdatenbank nennt für diesen Benutzer keinen Heimatordner.");
}

// %APPDATA% on Windows, the folder that roams with the user. Elsewhere the XDG rule, which Qt 6.4 does
// not follow in full: a relative XDG_CONFIG_HOME is ignored, or the file would land below whatever folder
// the program was started in.
QString userOptionsDirectory()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString home = homeDirectory();
    if (!QDir::isAbsolutePath(configured) && home.isEmpty())
        return QString();
    const QString base = QDir::isAbsolutePath(configured) ? configured : home + QStringLiteral("/.config");
    return QDir::cleanPath(base + QLatin1Char('/') + QCoreApplication::applicationName());
#endif
}

OptionsLocation chooseOptionsLocation(const QString& programDirectory, const QString& userDirectory,
                                      bool portable)
{
    const QString userFile = userDirectory.isEmpty() ? QString() : QDir(userDirectory).filePath(fileName);
    const QString missing = userDirectory.isEmpty() ? noHomeText() : QString();
    if (!portable)
        return {userFile, !userFile.isEmpty(), {}, missing};
    const QString besideProgram = QDir(programDirectory).filePath(fileName);
    if (canCreateFilesIn(programDirectory))
        return {besideProgram, false, {}};
    const QFileInfo entry(besideProgram);
    const bool besideProgramExists = entry.exists() || entry.isSymLink();
    return {userFile, !userFile.isEmpty(), besideProgramExists ? besideProgram : QString(), missing};
}

OptionsLocation optionsLocation(bool portable)
{
    return chooseOptionsLocation(QCoreApplication::applicationDirPath(), userOptionsDirectory(), portable);
}

StoredOptions parseOptions(const QByteArray& text)
{
    StoredOptions options;
    options.username = value(text, userSection, usernameKey);
    options.passwordKey = value(text, userSection, passwordKey);
    for (int position = 1; position <= maxRecentRecipients; ++position) {
        const QString entry = value(text, recipientSection, recipientKey(position));
        if (!entry.isEmpty())
            options.recipients.append(entry);
    }
    return options;
}

QByteArray withUsername(const QByteArray& text, const QString& username)
{
    return IniText::write(text, userSection, usernameKey, toWindows1252(username));
}

// Keys past the list's end are removed: left in place, an old Number5 would come back at the next start
// as a duplicate of an entry that moved up.
QByteArray withRecipients(const QByteArray& text, const QStringList& recipients)
{
    QByteArray edited = text;
    const int count = qMin(static_cast<int>(recipients.size()), maxRecentRecipients);
    for (int position = 1; position <= count; ++position)
        edited = IniText::write(edited, recipientSection, recipientKey(position),
                                toWindows1252(recipients.at(position - 1)));
    for (int position = count + 1; position <= maxRecentRecipients; ++position)
        edited = IniText::remove(edited, recipientSection, recipientKey(position));
    return edited;
}

QByteArray withoutClearTextPassword(const QByteArray& text)
{
    return IniText::remove(text, userSection, passwordKey);
}

QString usernameAsStored(const QString& username)
{
    return value(withUsername(QByteArray(), username), userSection, usernameKey);
}

} // namespace kovasim
