#include "settings/Settings.h"

#include "core/Barrier.h"
#include "core/Failure.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace kovasim {

const QString Settings::passwordService = QStringLiteral("Kovasim SMS");

namespace {
// Another program holds the lock for the few milliseconds of its own save; this is ample.
constexpr int lockWaitMs = 15000;
constexpr int lockRetryMs = 20;

QByteArray withChangedRecipients(const QByteArray& text, const Settings::RecipientsChange& change)
{
    return change ? withRecipients(text, change(parseOptions(text).recipients)) : text;
}

QString waitingText(const IniFile& file)
{
    const IniFile::LockHolder holder = file.lockHolder();
    if (holder.processId > 0)
        return QStringLiteral("Warte auf %1 (Prozess %2), das Options.ini gerade speichert …")
            .arg(holder.program.isEmpty() ? QStringLiteral("ein anderes Programm") : holder.program)
            .arg(holder.processId);
    return QStringLiteral("Warte auf die Sperrdatei %1, die kein laufendes Programm hält; sie verfällt nach "
                          "höchstens %2 s …")
        .arg(QDir::toNativeSeparators(QFileInfo(file.path() + QStringLiteral(".lock")).absoluteFilePath()))
        .arg(IniFile::staleLockMs / 1000);
}
} // namespace

Settings::Settings(OptionsLocation location, QObject* parent)
    : QObject(parent), m_location(std::move(location)), m_passwords(passwordService)
{
    m_lockRetry.setSingleShot(true);
    m_lockRetry.setInterval(lockRetryMs);
    connect(&m_lockRetry, &QTimer::timeout, this, &Settings::tryCommit);
    connect(&m_passwords, &PasswordStore::readFinished, this, &Settings::onPasswordRead);
    connect(&m_passwords, &PasswordStore::writeFinished, this, &Settings::onPasswordWritten);
}

IniFile Settings::file() const
{
    return IniFile(m_location.path, m_location.seedPath);
}

StoredOptions Settings::stored() const
{
    return parseOptions(file().load());
}

StoredOptions Settings::load()
{
    const StoredOptions options = stored();
    m_lookupUsername = options.username;
    m_clearTextPassword = options.passwordKey;
    m_passwords.read(options.username);
    return options;
}

void Settings::onPasswordRead(PasswordStore::Result result, const QString& password)
{
    m_passwordKnown = result != PasswordStore::Result::Unavailable;
    if (result == PasswordStore::Result::Found)
        m_storedPassword = password;
    emit passwordLoaded(result == PasswordStore::Result::Found ? password : m_clearTextPassword);
}

void Settings::save(const Values& values)
{
    if (m_saving)
        return;
    m_saving = true;
    m_values = values;
    // Stored under the login as the next start will read it back and ask for it.
    const QString username = usernameAsStored(values.username);
    switch (passwordStep(values, username)) {
    case PasswordStep::Skip:
        commitSave(false, true);
        return;
    case PasswordStep::AlreadyStored:
        commitSave(true, true);
        return;
    case PasswordStep::Write:
        m_passwords.write(username, values.password);
        return;
    }
}

// The user's own entry always goes in. Otherwise nothing may overwrite what the store holds: not a
// password the store never told us (it did not answer, or not yet), nor an empty field, since "no
// password" is also the answer of a locked store, or of a start without the settings file.
Settings::PasswordStep Settings::passwordStep(const Values& values, const QString& storedUsername) const
{
    if (values.passwordTyped)
        return PasswordStep::Write;
    if (!m_passwordKnown || values.password.isEmpty())
        return PasswordStep::Skip;
    if (m_storedPassword == values.password && storedUsername == m_lookupUsername)
        return PasswordStep::AlreadyStored;
    return PasswordStep::Write;
}

void Settings::onPasswordWritten(PasswordStore::Result result, const QString& reason)
{
    const bool stored = result == PasswordStore::Result::Stored;
    m_passwordReason = reason;
    commitSave(stored, stored);
}

// The clear-text key goes only once the store holds the password: a password is never lost.
void Settings::commitSave(bool removeClearTextPassword, bool passwordKept)
{
    const Values values = m_values;
    commit(
        [values, removeClearTextPassword](const QByteArray& text) {
            QByteArray edited = withUsername(text, values.username);
            if (removeClearTextPassword)
                edited = withoutClearTextPassword(edited);
            return withChangedRecipients(edited, values.recipients);
        },
        passwordKept);
}

void Settings::updateRecipients(const RecipientsChange& change)
{
    if (m_saving)
        return;
    m_saving = true;
    commit([change](const QByteArray& text) { return withChangedRecipients(text, change); }, true);
}

void Settings::commit(const IniFile::Change& change, bool passwordKept)
{
    m_change = change;
    m_passwordKept = passwordKept;
    m_lockDeadline.setRemainingTime(lockWaitMs);
    m_waitTold = false;
    tryCommit();
}

// Waits for another program's lock on a timer, never inside a call, so the window stays responsive.
void Settings::tryCommit()
{
    IniFile options = file();
    try {
        if (m_location.createDirectory)
            QDir().mkpath(QFileInfo(m_location.path).absolutePath());
        if (options.edit(m_change) == IniFile::EditResult::Busy) {
            if (!m_lockDeadline.hasExpired()) {
                if (!m_waitTold) {
                    m_waitTold = true;
                    emit waiting(waitingText(options));
                }
                m_lockRetry.start();
                return;
            }
            throw Failure(options.writeFailureMessage());
        }
    } catch (...) {
        finish(currentExceptionMessage());
        return;
    }
    finish(std::nullopt);
}

void Settings::finish(const std::optional<QString>& failure)
{
    m_saving = false;
    m_change = {};
    const QString passwordReason = std::exchange(m_passwordReason, QString());
    if (failure)
        emit saveFailed(*failure);
    else
        emit saved(m_passwordKept, passwordReason);
}

} // namespace kovasim
