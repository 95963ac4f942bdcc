#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kovasim {

// The field values as they stand when a request is built.
struct RequestFields
{
    QString login;
    QString password;
    QString prefix;
    QString number;
    QStringList messageLines; // the lines of the message field as shown
    QByteArray cookie;
    QByteArray host;
};

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" (upper-case hex).
QByteArray PercentEncode(const QByteArray& bytes);
// Each line encoded and followed by "%0D".
QByteArray JoinMessageLines(const QStringList& lines);

QByteArray buildLoginRequest(const RequestFields& fields);
QByteArray buildConfirmRequest(const RequestFields& fields);
QByteArray buildSendRequest(const RequestFields& fields);

} // namespace kovasim
