#pragma once

#include <QObject>
#include <QString>

namespace kovasim {

// One question to the platform's credential store (QtKeychain, or Windows Credential Manager) about the
// password saved under the program and a login, shaped like QtKeychain's own jobs: made, started, then
// exactly one finished(), heard only by whoever connected to this job. A store that does not answer
// within the time limit counts as one that refused; its late answer is dropped. The job deletes itself
// once finished() has returned and the store has answered, and goes with its parent before that. Nothing here
// ever writes the password to a file.
class PasswordJob : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Read, Write };
    enum class Result {
        Found,    // read: the store holds a password for the login
        NotFound, // read: it holds none
        Stored,   // write: the store took the password
        NoStore,  // no credential store can be reached (no session bus, no Secret Service)
        Refused,  // the store is there and did not answer the question (locked, dismissed, refused,
                  // or no answer in time)
    };

    // The program's entries in the store are kept under this name.
    static const QString programService;
    static constexpr int defaultReadTimeLimitMs = 5000;
    // A store may ask the user first (a new keyring wants a password of its own): time to answer it.
    static constexpr int defaultWriteTimeLimitMs = 120000;

    PasswordJob(Kind kind, QString login, QObject* parent = nullptr);

    void setPassword(const QString& password) { m_password = password; }
    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    void setService(const QString& service) { m_service = service; }

    // Asks the store; finished() follows, never before start() has returned.
    void start();

    Kind kind() const { return m_kind; }
    QString login() const { return m_login; }
    Result result() const { return m_result; }
    // The password found, for a read that found one.
    QString password() const { return m_result == Result::Found ? m_password : QString(); }
    // Why the store gave no answer, for NoStore and Refused: the case in one German sentence, where it is
    // a known one (no session bus, no Secret Service, a locked store, a dismissed question), and the
    // store's own words, as it gave them.
    QString explanation() const { return m_explanation; }
    QString errorString() const { return m_errorString; }
    // Both, as a user is shown them: the explanation, then "Der Passwortspeicher meldet: " and its words.
    QString details() const;

signals:
    void finished(kovasim::PasswordJob* job);

private:
    void answer(Result result, const QString& password, const QString& explanation,
                const QString& errorString);

    Kind m_kind;
    QString m_login;
    QString m_password;
    QString m_service = programService;
    int m_timeLimitMs;
    bool m_started = false;
    bool m_answered = false;      // finished() has been emitted
    bool m_storeAnswered = false; // the store has spoken, maybe after the time limit
    Result m_result = Result::Refused;
    QString m_explanation;
    QString m_errorString;
};

} // namespace kovasim
