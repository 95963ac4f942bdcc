#pragma once

#include "settings/IniFile.h"
#include "settings/Options.h"
#include "settings/PasswordJob.h"

#include <functional>
#include <optional>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace kovasim {

// How long the credential store may take to answer a question of the options load and of a save.
struct StoreTimeLimits
{
    int readMs = PasswordJob::defaultReadTimeLimitMs;
    int writeMs = PasswordJob::defaultWriteTimeLimitMs;
};

// What the program remembers between runs: the login and the recent recipients in Options.ini, the
// password in the credential store. The one way in which the window and kovasim-send save any of them:
// a save changes what it is given and nothing else, puts the password into the store first and then
// replaces the file once. Holds what the load found and what the store told, so that a save never
// overwrites a password the store was not asked for.
class Settings : public QObject
{
    Q_OBJECT
public:
    // The recent recipients list as a save leaves it, made from the list the file holds at that moment:
    // another program may have added to it since this one started.
    using RecipientsChange = std::function<QStringList(const QStringList& stored)>;

    // A password for the credential store, under the login it belongs to.
    struct PasswordToSave
    {
        QString login;
        QString password;
        bool given = false; // the user gave it in this run: typed it, or named its file or standard input
    };

    // What a save changes; what it leaves out stays as the file and the store hold it.
    struct Changes
    {
        std::optional<QString> username;
        std::optional<PasswordToSave> password;
        RecipientsChange recipients = RecipientsChange();
    };

    struct SaveResult
    {
        // None when the file was saved; else "Unable to write to …" and why.
        std::optional<Failure> fileFailure;
        // When a password given to the store was not stored: the store's answer, and why (details()).
        std::optional<PasswordJob::Result> passwordNotStored = std::nullopt;
        QString passwordDetails = QString();
    };

    explicit Settings(OptionsLocation location, StoreTimeLimits limits = {}, QObject* parent = nullptr);

    bool isSaving() const { return m_saving; }

    // Reads the file now; the password follows with passwordLoaded once the store has answered.
    StoredOptions load();
    // What the file holds now, without a question to the credential store.
    StoredOptions stored() const;
    // Ends in exactly one saveFinished(), which may come before the call returns. A save asked for while
    // one runs is not made.
    void save(const Changes& changes);

signals:
    // Another program holds the file's lock, and the save waits for it: what it waits for, to be shown
    // while the save seems to stand still. Once per save at most, and it may come before save() returns.
    void waiting(const QString& text);
    // The stored password, or the clear-text key's value when the store has none; empty when neither.
    void passwordLoaded(const QString& password);
    void saveFinished(const kovasim::Settings::SaveResult& result);

private:
    enum class PasswordStep { Skip, AlreadyStored, Write };
    PasswordStep passwordStep(const PasswordToSave& password) const;
    void onPasswordRead(const PasswordJob& job);
    void onPasswordWritten(const PasswordJob& job);
    void commit(bool passwordInStore);
    void tryCommit();
    IniFile file() const;
    void finish(const std::optional<Failure>& fileFailure);

    OptionsLocation m_location;
    StoreTimeLimits m_storeLimits;
    QString m_clearTextPassword;             // the legacy key's value, used only when the store has none
    QString m_lookupUsername;                // the login the store was asked for at start
    std::optional<QString> m_storedPassword; // what the store answered for it, if it had one
    bool m_passwordKnown = false;            // the store has answered the load

    bool m_saving = false;
    Changes m_changes;
    IniFile::Change m_edit;
    SaveResult m_result;
    QDeadlineTimer m_lockDeadline;
    bool m_waitTold = false;
    QTimer m_lockRetry;
};

// The first line of the notice that a password was not stored: no store to be reached, or one that did not
// take it.
QString passwordNotStoredText(PasswordJob::Result result);

} // namespace kovasim

Q_DECLARE_METATYPE(kovasim::Settings::SaveResult)
