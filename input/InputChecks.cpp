/*
 * Checks the four fields of a send in a fixed order and stops at the first failure, returning its
 * message and field. Emptiness is tested on every field before content, so a missing number is
 * reported ahead of a letter in the prefix. When all checks pass, no message is set and the result
 * carries the normalised prefix.
 */
#include "input/InputChecks.h"

#include <algorithm>

namespace kovasim {

const QString credentialsMessage = QStringLiteral("Geben Sie Ihre Zugangsdaten ein!\n\rForm:\n\rUser: "
                                                  "06501234567\n\rPasswort: Ihr Kovasim MailBox-Passwort");
const QString recipientMessage =
    QStringLiteral("Geben Sie die Zielnummer ein!\n\rAchten Sie darauf keine Leerzeichen zu verwenden");
const QString prefixMessage =
    QStringLiteral("Kontrollieren Sie die Vorwahl!\n\rAkzeptierte Formen: zB.: 0650 oder 0043650");

namespace {
constexpr int internationalPrefixLength = 5;
const QString countryCode = QStringLiteral("0043");

SendInputCheck refuse(const QString& message, InputField field)
{
    return SendInputCheck{message, field, {}};
}
} // namespace

// Empty text also counts as digits only, so checkSendInput tests for emptiness first.
bool isDigitsOnly(const QString& text)
{
    // Only the ASCII digits: other scripts' digits are no phone number digits to the gateway.
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

SendInputCheck checkSendInput(const QString& login, const QString& password, const QString& prefix,
                              const QString& number)
{
    if (login.isEmpty())
        return refuse(credentialsMessage, InputField::Login);
    if (password.isEmpty())
        return refuse(credentialsMessage, InputField::Password);
    if (prefix.isEmpty())
        return refuse(recipientMessage, InputField::Prefix);
    if (number.isEmpty())
        return refuse(recipientMessage, InputField::Number);
    if (!isDigitsOnly(prefix))
        return refuse(recipientMessage, InputField::Prefix);
    if (!isDigitsOnly(number))
        return refuse(recipientMessage, InputField::Number);
    // Five digits or more pass unchanged, whatever they start with: "0043650" stays as it is, and
    // so does "43650".
    if (prefix.length() >= internationalPrefixLength)
        return SendInputCheck{std::nullopt, {}, prefix};
    if (!prefix.startsWith(QLatin1Char('0')))
        return refuse(prefixMessage, InputField::Prefix);
    // The country code replaces the leading zero, which the check above guarantees is there.
    return SendInputCheck{std::nullopt, {}, countryCode + prefix.mid(1)};
}

} // namespace kovasim
