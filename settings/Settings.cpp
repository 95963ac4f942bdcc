#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace kovasim {

namespace {
// Another program holds the lock for the few milliseconds of its own save; this is ample.
constexpr int lockWaitMs = 15000;
constexpr int lockRetryMs = 20;

QString waitingText(const IniFile& file)
{
    const IniFile::LockHolder holder = file.lockHolder();
    if (holder.processId > 0)
        return QStringLiteral("Warte auf %1 (Prozess %2), das Options.ini gerade speichert …")
            .arg(holder.program.isEmpty() ? QStringLiteral("ein anderes Programm") : holder.program)
            .arg(holder.processId);
    return QStringLiteral("Warte auf die Sperrdatei %1, die zu keinem laufenden Programm gehört; sie "
                          "verfällt nach höchstens %2 Sekunden …")
        .arg(QDir::toNativeSeparators(QFileInfo(file.lockPath()).absoluteFilePath()))
        .arg(IniFile::staleLockMs / 1000);
}
} // namespace

QString passwordNotStoredText(PasswordJob::Result result)
{
    return result == PasswordJob::Result::NoStore
               ? QStringLiteral("Kein Passwortspeicher erreichbar: Das Passwort wurde nicht gespeichert.")
               : QStringLiteral("Der Passwortspeicher hat das Passwort nicht angenommen: Es wurde nicht "
                                "gespeichert.");
}

Settings::Settings(OptionsLocation location, StoreTimeLimits limits, QObject* parent)
    : QObject(parent), m_location(std::move(location)), m_storeLimits(limits)
{
    qRegisterMetaType<SaveResult>();
    m_lockRetry.setSingleShot(true);
    m_lockRetry.setInterval(lockRetryMs);
    connect(&m_lockRetry, &QTimer::timeout, this, &Settings::tryCommit);
}

IniFile Settings::file() const
{
    return IniFile(m_location.path, m_location.seedPath);
}

// Nothing to read where there is no place for the file, but a seed beside a portable copy may be.
StoredOptions Settings::stored() const
{
    if (m_location.path.isEmpty())
        return parseOptions(m_location.seedPath.isEmpty() ? QByteArray()
                                                          : IniFile(m_location.seedPath).load());
    return parseOptions(file().load());
}

StoredOptions Settings::load()
{
    const StoredOptions options = stored();
    m_lookupUsername = options.username;
    m_clearTextPassword = options.passwordKey;
    auto* job = new PasswordJob(PasswordJob::Kind::Read, options.username, this);
    job->setTimeLimit(m_storeLimits.readMs);
    connect(job, &PasswordJob::finished, this, [this](PasswordJob* answered) { onPasswordRead(*answered); });
    job->start();
    return options;
}

void Settings::onPasswordRead(const PasswordJob& job)
{
    m_passwordKnown =
        job.result() == PasswordJob::Result::Found || job.result() == PasswordJob::Result::NotFound;
    if (job.result() == PasswordJob::Result::Found)
        m_storedPassword = job.password();
    emit passwordLoaded(job.result() == PasswordJob::Result::Found ? job.password() : m_clearTextPassword);
}

void Settings::save(const Changes& changes)
{
    if (m_saving)
        return;
    m_saving = true;
    m_changes = changes;
    m_result = SaveResult();
    if (!changes.password) {
        commit(false);
        return;
    }
    switch (passwordStep(*changes.password)) {
    case PasswordStep::Skip:
        commit(false);
        return;
    case PasswordStep::AlreadyStored:
        commit(true);
        return;
    case PasswordStep::Write:
        break;
    }
    // Stored under the login as the next start will read it back and ask for it.
    auto* job = new PasswordJob(PasswordJob::Kind::Write, usernameAsStored(changes.password->login), this);
    job->setPassword(changes.password->password);
    job->setTimeLimit(m_storeLimits.writeMs);
    connect(job, &PasswordJob::finished, this,
            [this](PasswordJob* answered) { onPasswordWritten(*answered); });
    job->start();
}

// A password the user gave always goes in. Otherwise nothing may overwrite what the store holds: not a
// password the store never told us (it did not answer, or not yet), nor an empty field, since "no
// password" is also the answer of a locked store, or of a start without the settings file.
Settings::PasswordStep Settings::passwordStep(const PasswordToSave& password) const
{
    if (password.given)
        return PasswordStep::Write;
    if (!m_passwordKnown || password.password.isEmpty())
        return PasswordStep::Skip;
    if (m_storedPassword == password.password && usernameAsStored(password.login) == m_lookupUsername)
        return PasswordStep::AlreadyStored;
    return PasswordStep::Write;
}

void Settings::onPasswordWritten(const PasswordJob& job)
{
    const bool stored = job.result() == PasswordJob::Result::Stored;
    if (!stored) {
        m_result.passwordNotStored = job.result();
        m_result.passwordDetails = job.details();
    }
    commit(stored);
}

// The file's edit: what the save was given, and nothing else. The clear-text key goes only once the store
// holds the password of the login the file names: a password is never lost, nor another login's removed.
void Settings::commit(bool passwordInStore)
{
    const Changes changes = m_changes;
    m_edit = [changes, passwordInStore](const QByteArray& text) {
        QByteArray edited = changes.username ? withUsername(text, *changes.username) : text;
        if (passwordInStore && parseOptions(edited).username == usernameAsStored(changes.password->login))
            edited = withoutClearTextPassword(edited);
        if (changes.recipients)
            edited = withRecipients(edited, changes.recipients(parseOptions(edited).recipients));
        return edited;
    };
    m_lockDeadline.setRemainingTime(lockWaitMs);
    m_waitTold = false;
    tryCommit();
}

// Waits for another program's lock on a timer, never inside a call, so the window stays responsive.
void Settings::tryCommit()
{
    if (m_location.path.isEmpty()) {
        finish(Failure{QStringLiteral("Unable to write to Options.ini"), m_location.missing});
        return;
    }
    IniFile options = file();
    if (m_location.createDirectory)
        QDir().mkpath(QFileInfo(m_location.path).absolutePath());
    IniFile::EditResult edited = options.edit(m_edit);
    if (edited.outcome == IniFile::EditResult::Outcome::Busy) {
        if (!m_lockDeadline.hasExpired()) {
            if (!std::exchange(m_waitTold, true))
                emit waiting(waitingText(options));
            m_lockRetry.start();
            return;
        }
        edited = {IniFile::EditResult::Outcome::Failed, {options.writeFailureMessage()}};
    }
    finish(edited.outcome == IniFile::EditResult::Outcome::Failed ? std::optional<Failure>(edited.failure)
                                                                  : std::nullopt);
}

void Settings::finish(const std::optional<Failure>& fileFailure)
{
    m_saving = false;
    m_edit = {};
    SaveResult result = std::exchange(m_result, SaveResult());
    result.fileFailure = fileFailure;
    emit saveFinished(result);
}

} // namespace kovasim
