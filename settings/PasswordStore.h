#pragma once

#include <functional>
#include <memory>
#include <QObject>
#include <QString>

namespace kovasim {

// The saved password in the platform's credential store (QtKeychain, or Windows Credential Manager),
// under the program and the login.
// Asynchronous; a store that does not answer within the time limit counts as unavailable. Each call
// ends in exactly one finished signal. Nothing here ever writes the password to a file.
class PasswordStore : public QObject
{
    Q_OBJECT
public:
    enum class Result { Found, NotFound, Stored, Unavailable };

    explicit PasswordStore(QString service, QObject* parent = nullptr);

    void setReadTimeLimit(int milliseconds) { m_readTimeLimitMs = milliseconds; }
    void setWriteTimeLimit(int milliseconds) { m_writeTimeLimitMs = milliseconds; }

    void read(const QString& login);
    void write(const QString& login, const QString& password);

signals:
    // reason: why the store is unavailable, in the store's own words (or that it did not answer in
    // time), for whoever is asked for help; empty unless the result is Unavailable.
    void readFinished(kovasim::PasswordStore::Result result, const QString& password, const QString& reason);
    void writeFinished(kovasim::PasswordStore::Result result, const QString& reason);

private:
    // Starts the store's job; calls the first function when the store answers, however late, and sets the
    // flag when it reports.
    using Question =
        std::function<void(const std::function<void()>& answered, const std::shared_ptr<bool>& settled)>;
    void run(int timeLimitMs, const Question& ask, const std::function<void(const QString&)>& onTimeOut);

    QString m_service;
    int m_readTimeLimitMs = 5000;
    // A store may ask the user first (a new keyring wants a password of its own): time to answer it.
    int m_writeTimeLimitMs = 120000;
};

} // namespace kovasim
