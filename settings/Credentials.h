#pragma once

#include "settings/PasswordStore.h"

#include <functional>
#include <QObject>
#include <QString>

namespace kovasim::credentials {

// One question to the platform's credential store. Each calls done exactly once, on context's thread,
// when the store has answered, however late; not at all once context is gone. When the store is
// unavailable, reason is its own text for why; else empty. Nothing is ever written to a file in place
// of the store.
using ReadDone =
    std::function<void(PasswordStore::Result result, const QString& password, const QString& reason)>;
using WriteDone = std::function<void(PasswordStore::Result result, const QString& reason)>;

void read(QObject* context, const QString& service, const QString& login, const ReadDone& done);
void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const WriteDone& done);

} // namespace kovasim::credentials
