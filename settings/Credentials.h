#pragma once

#include "settings/PasswordJob.h"

#include <functional>
#include <QObject>
#include <QString>

namespace kovasim::credentials {

// The platform's credential store, one question at a time. Each call runs done exactly once, on context's
// thread, when the store has answered, however late; not at all once context is gone. Nothing is ever
// written to a file in place of the store.
struct Answer
{
    PasswordJob::Result result;
    QString password = QString();    // for Found
    QString explanation = QString(); // for NoStore and Refused: the case in German, where it is a known one
    QString errorString = QString(); // for NoStore and Refused: the store's own words
};
using Done = std::function<void(const Answer& answer)>;

void read(QObject* context, const QString& service, const QString& login, const Done& done);
void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const Done& done);

} // namespace kovasim::credentials
