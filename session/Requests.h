#pragma once

#include <QByteArray>
#include <QString>

namespace kovasim {

// What one send takes at its start and keeps to its end: the values the user saw at the click (or gave
// kovasim-send), the prefix in its international form. Nothing of a send is read anywhere else.
struct SendOrder
{
    QString login;
    QString password;
    QString prefix;
    QString number;
    QString message; // as typed, line breaks included
};

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" (upper-case hex).
QByteArray percentEncode(const QByteArray& bytes);
// The message as it goes into the send request: its wire bytes (messageBytes()), percent-encoded, so
// each line is followed by "%0D".
QByteArray encodedMessage(const QString& text);

// The three requests of a send, complete and ready for the wire. The cookie is the one the login reply
// of the same send gave (empty when it gave none).
QByteArray buildLoginRequest(const SendOrder& order, const QByteArray& host);
QByteArray buildConfirmRequest(const SendOrder& order, const QByteArray& host, const QByteArray& cookie);
QByteArray buildSendRequest(const SendOrder& order, const QByteArray& host, const QByteArray& cookie);

} // namespace kovasim
