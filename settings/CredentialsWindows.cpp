// Windows Credential Manager: one generic credential per program and login, kept for the user on this
// machine. The calls go to a thread of their own, like any store that might not answer at once.
#include "settings/Credentials.h"

#include "core/Detached.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

namespace kovasim::credentials {

namespace {

std::wstring targetName(const QString& service, const QString& login)
{
    return (service + QLatin1Char('/') + login).toStdWString();
}

// The system's own text for the last error, in the system's language, and its number. Written out here:
// Qt's qt_error_string() reads small numbers as errno values first, so Windows' error 13 would come out as
// "Permission denied".
QString lastErrorText()
{
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    return QStringLiteral("%1 (%2)").arg(message).arg(error).trimmed();
}

using Result = PasswordJob::Result;

} // namespace

// Credential Manager is part of Windows: a failure there is a refusal, with the system's own text.
void read(QObject* context, const QString& service, const QString& login, const Done& done)
{
    const std::wstring target = targetName(service, login);
    runDetached<Answer>(
        context,
        [target] {
            PCREDENTIALW credential = nullptr;
            if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
                if (GetLastError() == ERROR_NOT_FOUND)
                    return Answer{Result::NotFound};
                return Answer{Result::Refused, {}, {}, lastErrorText()};
            }
            const QString password =
                QString::fromUtf16(reinterpret_cast<const char16_t*>(credential->CredentialBlob),
                                   credential->CredentialBlobSize / sizeof(char16_t));
            CredFree(credential);
            return Answer{Result::Found, password};
        },
        done);
}

void write(QObject* context, const QString& service, const QString& login, const QString& password,
           const Done& done)
{
    const std::wstring target = targetName(service, login);
    const std::wstring user = login.toStdWString();
    const std::u16string secret = password.toStdU16String();
    runDetached<Answer>(
        context,
        [target, user, secret] {
            CREDENTIALW credential{};
            credential.Type = CRED_TYPE_GENERIC;
            credential.TargetName = const_cast<LPWSTR>(target.c_str());
            credential.UserName = const_cast<LPWSTR>(user.c_str());
            credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(char16_t));
            credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char16_t*>(secret.data()));
            credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
            if (CredWriteW(&credential, 0))
                return Answer{Result::Stored};
            return Answer{Result::Refused, {}, {}, lastErrorText()};
        },
        done);
}

} // namespace kovasim::credentials
