#pragma once

#include "GatewayConfig.h"

#include <QByteArray>
#include <QString>

// The gateway's checks of a request, apart from the server that reads it off a socket: bytes in, the
// problem (empty for a request the gateway takes) and the decoded request out. A request is checked
// line by line against what the gateway's own web forms send, so any stray byte of a client shows.
namespace kovasim::sim {

// A request the gateway takes, with the user's values decoded.
struct Request
{
    Exchange exchange = Exchange::Login;
    Account account;      // login and confirmation
    QByteArray sessionId; // jsessionid of the confirmation
    QByteArray cookie;    // the Cookie header of the confirmation and the send request
    QByteArray precode;
    QByteArray recipient;
    QByteArray message;
};

// One request found in the bytes received so far.
struct FramedRequest
{
    QString problem;       // not empty: no request can go on like this; the gateway closes the connection
    bool complete = false; // every byte of the request has arrived and none beyond it
    QByteArray head;       // the header block without its closing CR LF CR LF
    QByteArray form;       // the form data of a POST, without the CR LF that follows it
};

// Frames the bytes of one request received so far: CR LF and only CR LF ends a header line, the header
// block has a bound, a POST's Content-Length counts its form data exactly and CR LF follows it.
FramedRequest frameRequest(const QByteArray& received);

struct CheckedRequest
{
    QString problem; // empty: the gateway takes the request
    Request request;
};

// Checks a complete request, framed as above, that names `host`: its request line, every header line in
// its order, every key of the query or form data in its order, and each user value's strict encoding.
CheckedRequest checkRequest(const QByteArray& head, const QByteArray& form, const QByteArray& host);

} // namespace kovasim::sim
