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
    QStringList messageLines; // the lines of the message as typed
    QByteArray cookie;
    QByteArray host;
};

// The lines of a message as the user typed them: split only at the user's own line breaks (Enter,
// Shift+Enter, a CR LF pair from a file), never where a field wraps a long line on screen. An empty last
// line does not count, and an empty text has no lines.
QStringList messageLines(const QString& text);

// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%XX" (upper-case hex).
QByteArray PercentEncode(const QByteArray& bytes);
// Each line encoded and followed by "%0D".
QByteArray JoinMessageLines(const QStringList& lines);

QByteArray buildLoginRequest(const RequestFields& fields);
QByteArray buildConfirmRequest(const RequestFields& fields);
QByteArray buildSendRequest(const RequestFields& fields);

} // namespace kovasim
