#pragma once

#include <QObject>
#include <QString>

namespace kovasim {

// The saved password in the platform's credential store (QtKeychain), under the program and the login.
// Asynchronous; a store that does not answer within the time limit counts as unavailable. Each call
// ends in exactly one finished signal. Nothing here ever writes the password to a file.
class PasswordStore : public QObject
{
    Q_OBJECT
public:
    enum class Result { Found, NotFound, Stored, Unavailable };

    explicit PasswordStore(QString service, QObject* parent = nullptr);

    void setTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }

    void read(const QString& login);
    void write(const QString& login, const QString& password);

signals:
    void readFinished(kovasim::PasswordStore::Result result, const QString& password);
    void writeFinished(kovasim::PasswordStore::Result result);

private:
    QString m_service;
    int m_timeLimitMs = 5000;
};

} // namespace kovasim
