// Windows Credential Manager: one generic credential per program and login, kept for the user on this
// machine. The calls go to a thread of their own, like any store that might not answer at once.
#include "settings/Credentials.h"

#include <QPointer>
#include <thread>

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

namespace kovasim::credentials {

namespace {

std::wstring targetName(const QString& service, const QString& login)
{
    return (service + QLatin1Char('/') + login).toStdWString();
}

// Runs the question on a thread nothing waits for and hands the answer to context's thread.
template <typename Answer>
void ask(QObject* context, std::function<Answer()> question, std::function<void(Answer)> done)
{
    std::thread([context = QPointer<QObject>(context), question, done] {
        const Answer answer = question();
        if (context)
            QMetaObject::invokeMethod(
                context.data(), [done, answer] { done(answer); }, Qt::QueuedConnection);
    }).detach();
}

struct ReadAnswer
{
    PasswordStore::Result result;
    QString password;
};

} // namespace

void read(QObject* context, const QString& service, const QString& login, const ReadDone& done)
{
    const std::wstring target = targetName(service, login);
    ask<ReadAnswer>(
        context,
        [target] {
            PCREDENTIALW credential = nullptr;
            if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
                return ReadAnswer{GetLastError() == ERROR_NOT_FOUND ? PasswordStore::Result::NotFound
                                                                    : PasswordStore::Result::Unavailable,
                                  {}};
            }
            const QString password =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(credential->CredentialBlob),
                                   credential->CredentialBlobSize / sizeof(char16_t));
            CredFree(credential);
            return ReadAnswer{PasswordStore::Result::Found, password};
        },
        [done](const ReadAnswer& answer) { done(answer.result, answer.password); });
}

void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const WriteDone& done)
{
    const std::wstring target = targetName(service, login);
    const std::wstring user = login.toStdWString();
    const std::u16string secret = password.toStdU16String();
    ask<PasswordStore::Result>(
        context,
        [target, user, secret] {
            CREDENTIALW credential{};
            credential.Type = CRED_TYPE_GENERIC;
            credential.TargetName = const_cast<LPWSTR>(target.c_str());
            credential.UserName = const_cast<LPWSTR>(user.c_str());
            credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(char16_t));
            credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char16_t*>(secret.data()));
            credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
            return CredWriteW(&credential, 0) ? PasswordStore::Result::Stored
                                              : PasswordStore::Result::Unavailable;
        },
        [done](PasswordStore::Result result) { done(result); });
}

} // namespace kovasim::credentials
