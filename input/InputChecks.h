#pragma once

#include <optional>
#include <QString>

namespace kovasim {

// Each line break in these messages is LF then CR, byte for byte as the users have always seen them.
extern const QString credentialsMessage;
extern const QString recipientMessage;
extern const QString prefixMessage;

bool isDigitsOnly(const QString& text);

// The fields of a Send click, in the order of the checks.
enum class InputField { Login, Password, Prefix, Number };

struct SendInputCheck
{
    std::optional<QString> refusal;       // the message of the first check that failed
    InputField field = InputField::Login; // the field that check is about, when one failed
    QString prefix;                       // the normalised prefix when every check passed
};

// The checks of a Send click, in their order; a short national prefix becomes international ("0650" ->
// "0043650").
SendInputCheck checkSendInput(const QString& login, const QString& password, const QString& prefix,
                              const QString& number);

} // namespace kovasim
