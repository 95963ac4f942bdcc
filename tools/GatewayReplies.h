#pragma once

#include <QByteArray>

// The gateway's replies as bytes, and the ways the simulator spoils them.
namespace kovasim::sim {

enum class SendResult { Sent = 0, Refused = 1, NoSession = 2 };

// A filler that is null adds nothing; any other pushes the decisive line of the reply behind it.
QByteArray loginReply(const QByteArray& cookie, const QByteArray& filler); // no cookie: refused
QByteArray confirmReply(const QByteArray& host, bool confirmed, const QByteArray& filler);
QByteArray sendReply(SendResult result, const QByteArray& filler);

// Answers that never arrive whole: an interim answer alone, and a header block whose body (100 bytes, as
// it announces) never comes.
QByteArray interimAnswer();
QByteArray headerOfAShortBody();
// The reply with a Content-Length line for its body, after its status line.
QByteArray withLength(const QByteArray& reply);
// The reply cut just before the "&" that would end its result value: had the connection not ended, the
// rest would have come. A reply without a result value comes whole.
QByteArray cutInsideResult(const QByteArray& reply);
// The reply with two Content-Length lines that disagree, the first as long as the body up to the cut of
// cutInsideResult(), the second as the whole body, and cut there.
QByteArray twoLengthsCutInsideResult(const QByteArray& reply);
// What a proxy answers itself when the gateway behind it did not answer: 502 Bad Gateway.
QByteArray badGatewayAnswer();
// The reply with a header line of filler right after its status line.
QByteArray withFillerHeader(const QByteArray& reply, const QByteArray& filler);

// Text of `size` bytes to push the decisive line of a reply far down; holds no line end and nothing a
// client looks for.
QByteArray fillerText(qsizetype size);

// The same bytes on every run, so a client's reaction to them can be replayed; no HTTP reply at all.
QByteArray garbageBlock();

// What a gateway that keeps its connections open may leave the client with: no final line end, and a
// send reply that has stopped right after its result value.
QByteArray openEnded(QByteArray reply);

// A reply up to the end of what a client decides on: a send reply through "result=N&", any other
// through its header block (a confirmation is nothing else).
QByteArray decisivePrefix(const QByteArray& reply);

} // namespace kovasim::sim
