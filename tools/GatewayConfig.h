#pragma once

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>

// What the simulator is told and what it reports, apart from its server: the Windows tests, which cannot
// run the server, hold these too and drive a native simulator through its control connection.
namespace kovasim::sim {
Q_NAMESPACE

enum class Exchange { Login = 1, Confirm = 2, Send = 4 };
Q_ENUM_NS(Exchange)
Q_DECLARE_FLAGS(Exchanges, Exchange)

enum class Fault {
    None,
    RefuseLogin,      // the login reply carries no cookie, as for a wrong password
    RefuseSend,       // the send reply carries "result=1&"
    NoCookie,         // the login reply carries no "Set-cookie: " line even for a valid account
    Pieces,           // the reply goes out in pieces of pieceSize bytes, pieceDelayMs apart
    ResetAfter,       // resetAfterBytes of the reply, then a TCP reset
    CloseWithoutData, // the connection ends without any reply
    NeverAnswer,      // the request is read and nothing ever comes back
    Oversized,        // oversizedBytes of filler before the real reply
    Garbage,          // bytes that are no HTTP reply at all
    KeepOpen,         // the reply stops short (a send reply right after its result value, any other
                      // before its last line end) and the connection stays open
    Endless,          // the reply through what a client decides on (decisivePrefix()), then filler as
                      // fast as the client takes it, until the client goes
    InterimOnly,      // an interim answer ("HTTP/1.1 100 Continue") and then the end of the connection
    ShortBody,        // a header block announcing a body of 100 bytes, and then the end of the connection
    CutResult,        // the reply cut just before the "&" that would end its result value, and then the end
                      // of the connection (a reply without one comes whole)
    OversizedHeader,  // oversizedBytes of filler in a header line before the rest of the reply: a header
                      // block that outgrows what a client reads
    TwoLengths,       // two Content-Length lines that disagree (the body up to its result value, the whole
                      // body), and the reply cut as for CutResult
    BadGateway,       // the request is handled, and the answer is a proxy's own "502 Bad Gateway" page, as
                      // when the gateway behind a proxy failed to answer it
};
Q_ENUM_NS(Fault)

struct Account
{
    QByteArray login;
    QByteArray password;
};

struct Config
{
    QList<Account> accounts;
    QByteArray host = "localhost"; // the host the requests must name
    Fault fault = Fault::None;
    Exchanges faultOn = Exchanges(Exchange::Login) | Exchange::Confirm | Exchange::Send;
    int pieceSize = 1;
    int pieceDelayMs = 1;
    int resetAfterBytes = 10;
    qsizetype oversizedBytes = 3 * 1024 * 1024;
    int answerDelayMs = 0; // every reply starts this long after its request, whatever the fault
    // Every reply announces its body's length (Content-Length); without it, a reply ends with the
    // connection, as most web servers answer.
    bool announceLength = false;
};

// An SMS the gateway accepted; text is the decoded message (Windows-1252 decoded, "%0D" as CR).
struct Sms
{
    QByteArray login;
    QByteArray precode;
    QByteArray recipient;
    QString text;
};

} // namespace kovasim::sim

Q_DECLARE_OPERATORS_FOR_FLAGS(kovasim::sim::Exchanges)
