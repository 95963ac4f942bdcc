#pragma once

// Asks a credential store and waits, bounded, for its one answer.

#include "settings/PasswordStore.h"

#include <QSignalSpy>
#include <QTest>

struct ReadAnswer
{
    kovasim::PasswordStore::Result result;
    QString password;
    QString reason = {}; // why the store was unavailable; not compared
    bool operator==(const ReadAnswer& other) const
    {
        return result == other.result && password == other.password;
    }
};

// How a failed comparison shows an answer; the password is a test's own.
inline char* toString(const ReadAnswer& answer)
{
    return QTest::toString(QStringLiteral("%1, \"%2\"").arg(int(answer.result)).arg(answer.password));
}

constexpr int passwordAnswerWaitMs = 15000;

inline ReadAnswer readPassword(kovasim::PasswordStore& store, const QString& login)
{
    QSignalSpy finished(&store, &kovasim::PasswordStore::readFinished);
    store.read(login);
    if (finished.isEmpty() && !finished.wait(passwordAnswerWaitMs))
        return {kovasim::PasswordStore::Result::Unavailable, QStringLiteral("<no answer>")};
    return {finished.at(0).at(0).value<kovasim::PasswordStore::Result>(), finished.at(0).at(1).toString(),
            finished.at(0).at(2).toString()};
}

struct WriteAnswer
{
    kovasim::PasswordStore::Result result;
    QString reason;
};

inline WriteAnswer writePasswordAnswer(kovasim::PasswordStore& store, const QString& login,
                                       const QString& password)
{
    QSignalSpy finished(&store, &kovasim::PasswordStore::writeFinished);
    store.write(login, password);
    if (finished.isEmpty() && !finished.wait(passwordAnswerWaitMs))
        return {kovasim::PasswordStore::Result::Unavailable, QStringLiteral("<no answer>")};
    return {finished.at(0).at(0).value<kovasim::PasswordStore::Result>(), finished.at(0).at(1).toString()};
}

inline kovasim::PasswordStore::Result writePassword(kovasim::PasswordStore& store, const QString& login,
                                                    const QString& password)
{
    return writePasswordAnswer(store, login, password).result;
}
