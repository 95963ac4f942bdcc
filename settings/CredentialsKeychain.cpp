// The desktop's credential store through QtKeychain (the Secret Service on Linux).
#include "settings/Credentials.h"

#include "core/Detached.h"
#include "settings/SessionBus.h"

#include <optional>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace kovasim::credentials {

namespace {
using Result = PasswordJob::Result;

const QString secretService = QStringLiteral("org.freedesktop.secrets");
// Each question of the diagnosis; a store that hangs must not hold the answer up for long.
constexpr int diagnosisCallMs = 2000;

// What the session has of a Secret Service. QtKeychain's own error code cannot tell: a missing bus, a
// missing service and a refusal all come as OtherError, and a read from a locked keyring as "not found".
enum class Diagnosis { NoBus, NoService, NoKeyring, Locked, Available };

// The first value of the answer; nothing where none came in time.
std::optional<QVariant> ask(const QDBusConnection& bus, const QString& service, const QString& path,
                            const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage answer = bus.call(call, QDBus::Block, diagnosisCallMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return std::nullopt;
    return answer.arguments().constFirst();
}

// Asked on a thread of its own (the calls block): the bus, the service on it or startable there, and its
// default keyring, whether there is one and whether it is locked.
Diagnosis diagnose()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Diagnosis::NoBus;
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    const QString daemonPath = QStringLiteral("/org/freedesktop/DBus");
    const bool running = ask(bus, daemon, daemonPath, daemon, QStringLiteral("NameHasOwner"), {secretService})
                             .value_or(false)
                             .toBool();
    if (!running && !ask(bus, daemon, daemonPath, daemon, QStringLiteral("ListActivatableNames"), {})
                         .value_or(QVariant())
                         .toStringList()
                         .contains(secretService))
        return Diagnosis::NoService;
    const std::optional<QVariant> alias = ask(bus, secretService, QStringLiteral("/org/freedesktop/secrets"),
                                              QStringLiteral("org.freedesktop.Secret.Service"),
                                              QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (!alias)
        return Diagnosis::Available;
    const QString collection = alias->value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return Diagnosis::NoKeyring;
    const std::optional<QVariant> locked =
        ask(bus, secretService, collection, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"),
            {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    if (locked && locked->value<QDBusVariant>().variant().toBool())
        return Diagnosis::Locked;
    return Diagnosis::Available;
}

// The known cases in German; the store's own words (GLib's, the keyring's, QtKeychain's, in whatever
// language each speaks) follow for whoever is asked for help.
Answer failure(Diagnosis diagnosis, const QString& storeSays)
{
    switch (diagnosis) {
    case Diagnosis::NoBus:
        return {Result::NoStore,
                {},
                QStringLiteral("Diese Sitzung hat keinen D-Bus-Sitzungsbus (etwa unter cron, über ssh oder "
                               "in einem Container), über den ein Passwortspeicher erreichbar wäre."),
                storeSays};
    case Diagnosis::NoService:
        return {Result::NoStore,
                {},
                QStringLiteral("In dieser Sitzung läuft kein Passwortspeicher (Secret Service), und keiner "
                               "lässt sich starten."),
                storeSays};
    case Diagnosis::NoKeyring:
        return {Result::Refused,
                {},
                QStringLiteral("Der Passwortspeicher hat noch keinen Schlüsselbund, und die Frage nach dem "
                               "Passwort für einen neuen Schlüsselbund wurde nicht beantwortet."),
                storeSays};
    case Diagnosis::Locked:
        return {Result::Refused,
                {},
                QStringLiteral("Der Passwortspeicher ist gesperrt, und die Frage nach seinem Passwort wurde "
                               "nicht beantwortet."),
                storeSays};
    case Diagnosis::Available:
        break;
    }
    return {Result::Refused, {}, {}, storeSays};
}

// The job deletes itself once it has finished; it is not parented to the context, since deleting a job
// whose backend call is still pending is not safe. It starts once a lost bus can no longer end the
// program; a job whose context went meanwhile never starts.
template <typename Job> void startJob(Job* job, QObject* context, const std::function<void()>& onFinished)
{
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context, onFinished, Qt::SingleShotConnection);
    const QPointer<Job> guarded(job);
    keepBusLossFromEndingTheProgram(context, [guarded] {
        if (guarded)
            guarded->start();
    });
}

// A failure, or a "not found" that a locked keyring also gives, is looked into before it is answered.
void answerAfterDiagnosis(QObject* context, const Answer& plain, const QString& storeSays, const Done& done)
{
    runDetached<Answer>(
        context,
        [plain, storeSays] {
            const Diagnosis diagnosis = diagnose();
            if (plain.result == Result::NotFound && diagnosis != Diagnosis::Locked)
                return plain;
            return failure(diagnosis, storeSays);
        },
        done);
}
} // namespace

// The job's insecure fallback stays off (its default): it would write the password in clear to a
// settings file when no credential store answers.
void read(QObject* context, const QString& service, const QString& login, const Done& done)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(login);
    startJob(job, context, [job, context, done] {
        switch (job->error()) {
        case QKeychain::NoError:
            done({Result::Found, job->textData()});
            break;
        case QKeychain::EntryNotFound:
            answerAfterDiagnosis(context, {Result::NotFound}, job->errorString(), done);
            break;
        default:
            answerAfterDiagnosis(context, {Result::Refused}, job->errorString(), done);
            break;
        }
    });
}

void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const Done& done)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(login);
    job->setTextData(password);
    startJob(job, context, [job, context, done] {
        if (job->error() == QKeychain::NoError)
            done({Result::Stored});
        else
            answerAfterDiagnosis(context, {Result::Refused}, job->errorString(), done);
    });
}

} // namespace kovasim::credentials
