#pragma once

// The accounts a test's gateway simulator knows: the login the tests send under, and a second one that
// never has a password in the store.

#include <QByteArray>

namespace testaccounts {

inline const QByteArray login = "06501234567";
inline const QByteArray password = "geheim";
inline const QByteArray otherLogin = "06507777777";
inline const QByteArray otherPassword = "anderes";

} // namespace testaccounts
