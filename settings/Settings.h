#pragma once

#include "settings/IniFile.h"
#include "settings/Options.h"
#include "settings/PasswordStore.h"

#include <functional>
#include <optional>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace kovasim {

// What the program remembers between runs: the login and the recent recipients in Options.ini, the
// password in the credential store. Holds what the load found and what the store told, so that a save
// never overwrites a password the store was not asked for, and makes every save one replacement of the
// file, committed after the store has answered.
class Settings : public QObject
{
    Q_OBJECT
public:
    // The credential store entries of the program are kept under this name.
    static const QString passwordService;

    // The recent recipients list as a save leaves it, made from the list the file holds at that moment:
    // another program may have added to it since this one started.
    using RecipientsChange = std::function<QStringList(const QStringList& stored)>;

    // The values a save takes from the window.
    struct Values
    {
        QString username;
        QString password;
        bool passwordTyped = false;  // the user typed in the password field during this run
        RecipientsChange recipients; // none: the list stays as the file holds it
    };

    explicit Settings(OptionsLocation location, QObject* parent = nullptr);

    PasswordStore& passwordStore() { return m_passwords; }
    bool isSaving() const { return m_saving; }

    // Reads the file now; the password follows with passwordLoaded once the store has answered.
    StoredOptions load();
    // What the file holds now, without a question to the credential store.
    StoredOptions stored() const;
    // The options save: the password to the store, then the file. Ends in exactly one of saved() and
    // saveFailed(), which may come before the call returns.
    void save(const Values& values);
    // A save of the recent recipients list alone, from what the file holds at that moment; for a program
    // that keeps no list of its own. Ends like save().
    void updateRecipients(const RecipientsChange& change);

signals:
    // Another program holds the file's lock, and the save waits for it: what it waits for, to be shown
    // while the save seems to stand still. Once per save at most, and it may come before save() returns.
    void waiting(const QString& text);
    // The stored password, or the clear-text key's value when the store has none; empty when neither.
    void passwordLoaded(const QString& password);
    // passwordKept is false when a password the user gave could not be stored, for the reason the store
    // gave (PasswordStore's); the file was saved.
    void saved(bool passwordKept, const QString& passwordReason);
    // The file could not be written and is as it was.
    void saveFailed(const QString& message);

private:
    enum class PasswordStep { Skip, AlreadyStored, Write };
    PasswordStep passwordStep(const Values& values, const QString& storedUsername) const;
    void onPasswordRead(PasswordStore::Result result, const QString& password);
    void onPasswordWritten(PasswordStore::Result result, const QString& reason);
    void commitSave(bool removeClearTextPassword, bool passwordKept);
    void commit(const IniFile::Change& change, bool passwordKept);
    void tryCommit();
    IniFile file() const;
    void finish(const std::optional<QString>& failure);

    OptionsLocation m_location;
    PasswordStore m_passwords;
    QString m_clearTextPassword;             // the legacy key's value, used only when the store has none
    QString m_lookupUsername;                // the login the store was asked for at start
    std::optional<QString> m_storedPassword; // what the store answered for it, if it had one
    bool m_passwordKnown = false;            // the store has answered the load

    bool m_saving = false;
    Values m_values;
    IniFile::Change m_change;
    bool m_passwordKept = true;
    QString m_passwordReason; // why the store did not take the password
    QDeadlineTimer m_lockDeadline;
    bool m_waitTold = false;
    QTimer m_lockRetry;
};

} // namespace kovasim
