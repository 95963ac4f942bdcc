#pragma once

#include "settings/PasswordStore.h"

#include <functional>
#include <QObject>
#include <QString>

namespace kovasim::credentials {

// One question to the platform's credential store. Each calls done exactly once, on context's thread,
// when the store has answered, however late; not at all once context is gone. Nothing is ever written
// to a file in place of the store.
using ReadDone = std::function<void(PasswordStore::Result result, const QString& password)>;
using WriteDone = std::function<void(PasswordStore::Result result)>;

void read(QObject* context, const QString& service, const QString& login, const ReadDone& done);
void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const WriteDone& done);

} // namespace kovasim::credentials
