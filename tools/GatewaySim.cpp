/*
 * Answers web SMS requests over TCP and spoils the replies on demand. Each accepted socket gets a
 * Connection, which gathers bytes until one request is framed, has it checked, builds a reply for
 * its exchange and hands that to deliver(), where the configured fault decides how it travels.
 * Login, confirmation and send may come over separate connections, so sessions, logs and the
 * configuration live in GatewaySim: a login issues a cookie, a confirmation marks its session, and
 * a send is accepted for a marked session. The work runs in event loop callbacks, and a connection
 * ends in finish(), which deletes it.
 */
#include "GatewaySim.h"

#include "GatewayReplies.h"
#include "GatewayRequests.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

using Exchange = GatewaySim::Exchange;
using Fault = GatewaySim::Fault;
using kovasim::sim::Request;
using kovasim::sim::SendResult;
using kovasim::sim::visible;

// How long a reset waits, in 1 ms steps, for the peer to acknowledge the bytes that precede it.
constexpr int maxFlushChecks = 2000;
// An endless reply goes out in pieces of this size, each written once the client has taken enough.
constexpr qsizetype endlessChunkSize = 64 * 1024;

} // namespace

// One client connection: reads its one request, answers it, then ends.
class GatewaySim::Connection : public QObject
{
public:
    Connection(GatewaySim* sim, QTcpSocket* socket);

private:
    void readRequest();
    void reject(const QString& reason);
    void answer(const Request& request);
    QByteArray answerLogin(const Request& request, const QByteArray& filler);
    QByteArray answerConfirm(const Request& request, const QByteArray& filler);
    QByteArray answerSend(const Request& request, const QByteArray& filler);
    bool faultApplies(Fault fault) const;
    void deliver(const QByteArray& answer);
    void sendNextPiece();
    void keepSendingFiller();
    void resetWhenFlushed();
    void finish();

    GatewaySim* m_sim;
    QTcpSocket* m_socket;
    QByteArray m_received;
    bool m_requestRead = false;
    bool m_finished = false;
    // Holds the default until the request has passed its check; faultApplies() reads it, so it has
    // to be set before answer() runs.
    Exchange m_exchange = Exchange::Login;
    QByteArray m_reply;
    qsizetype m_replySent = 0;
    QTimer m_pieceTimer;
    int m_flushChecks = 0;
    bool m_endless = false;
};

GatewaySim::Connection::Connection(GatewaySim* sim, QTcpSocket* socket)
    : QObject(sim), m_sim(sim), m_socket(socket)
{
    // The server owns a pending socket at first; taking it over ties its lifetime to this object,
    // so deleteLater() in finish() removes both.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::finish);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
    connect(&m_pieceTimer, &QTimer::timeout, this, &Connection::sendNextPiece);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::keepSendingFiller);
}

void GatewaySim::Connection::readRequest()
{
    if (m_requestRead || m_finished) {
        m_socket->readAll(); // one request per connection; what follows it is not looked at
        return;
    }
    m_received += m_socket->readAll();
    const kovasim::sim::FramedRequest framed = kovasim::sim::frameRequest(m_received);
    if (!framed.problem.isEmpty()) {
        reject(framed.problem);
        return;
    }
    if (!framed.complete)
        return;
    m_requestRead = true;
    // Logged ahead of the check, so requests() also holds requests that checkRequest() turns down,
    // but none that failed framing.
    m_sim->m_requests.append(m_received);
    emit m_sim->requestLogged(m_received);
    const kovasim::sim::CheckedRequest checked =
        kovasim::sim::checkRequest(framed.head, framed.form, m_sim->m_config.host);
    if (!checked.problem.isEmpty()) {
        reject(checked.problem);
        return;
    }
    const Request& request = checked.request;
    m_exchange = request.exchange;
    emit m_sim->requestReceived(request.exchange, m_received);
    if (m_sim->m_config.answerDelayMs <= 0) {
        answer(request);
        return;
    }
    // A slow gateway: it decides only when it answers, and not at all once the client has gone.
    QTimer::singleShot(m_sim->m_config.answerDelayMs, this, [this, request] {
        // deleteLater() leaves this object alive until the event loop comes round, so the timer
        // can still fire after finish().
        if (!m_finished)
            answer(request);
    });
}

void GatewaySim::Connection::reject(const QString& reason)
{
    // Without this, finish() would take the received bytes for an incomplete request and report a
    // second rejection.
    m_requestRead = true;
    emit m_sim->requestRejected(reason);
    m_socket->disconnectFromHost();
}

// One fault is configured at a time and it strikes just the exchanges in faultOn: with ShortBody
// set for Send, login and confirmation get normal replies. The configuration is read at the moment
// of the call.
bool GatewaySim::Connection::faultApplies(Fault fault) const
{
    const Config& config = m_sim->m_config;
    return config.fault == fault && config.faultOn.testFlag(m_exchange);
}

// The gateway decides first (and records an accepted SMS); a delivery fault only spoils how the
// reply travels.
void GatewaySim::Connection::answer(const Request& request)
{
    const QByteArray filler = faultApplies(Fault::Oversized)
                                  ? kovasim::sim::fillerText(m_sim->m_config.oversizedBytes)
                                  : QByteArray();
    switch (request.exchange) {
    case Exchange::Login:
        deliver(answerLogin(request, filler));
        break;
    case Exchange::Confirm:
        deliver(answerConfirm(request, filler));
        break;
    case Exchange::Send:
        deliver(answerSend(request, filler));
        break;
    }
}

QByteArray GatewaySim::Connection::answerLogin(const Request& request, const QByteArray& filler)
{
    // The extra lookup of the login serves the signal's text; the client gets the same reply for a
    // wrong password as for an unknown account.
    if (!m_sim->isKnownAccount(request.account)) {
        emit m_sim->requestRefused(
            Exchange::Login,
            m_sim->isKnownLogin(request.account.login)
                ? QStringLiteral("wrong password for account %1").arg(visible(request.account.login))
                : QStringLiteral("unknown account %1").arg(visible(request.account.login)));
        return kovasim::sim::loginReply(QByteArray(), filler);
    }
    if (faultApplies(Fault::RefuseLogin) || faultApplies(Fault::NoCookie))
        return kovasim::sim::loginReply(QByteArray(), filler);
    return kovasim::sim::loginReply(m_sim->issueCookie(request.account), filler);
}

QByteArray GatewaySim::Connection::answerConfirm(const Request& request, const QByteArray& filler)
{
    const QByteArray& host = m_sim->m_config.host;
    const auto session = m_sim->m_sessions.find(request.cookie);
    QString refusal;
    // The order matters: the last comparison dereferences the iterator, so the cookie must have
    // been found by then. The account is compared with the one stored at login, not with the
    // configured list.
    if (request.sessionId != request.cookie)
        refusal = QStringLiteral("jsessionid %1 differs from the cookie %2")
                      .arg(visible(request.sessionId), visible(request.cookie));
    else if (session == m_sim->m_sessions.end())
        refusal = QStringLiteral("unknown cookie %1").arg(visible(request.cookie));
    else if (session->account.login != request.account.login ||
             session->account.password != request.account.password)
        refusal = QStringLiteral("login or pin differ from those of the login request");
    if (!refusal.isEmpty()) {
        emit m_sim->requestRefused(Exchange::Confirm, refusal);
        return kovasim::sim::confirmReply(host, false, filler);
    }
    // The iterator points into m_sessions, so this is what answerSend() finds on a later
    // connection; confirming again changes nothing.
    session->confirmed = true;
    return kovasim::sim::confirmReply(host, true, filler);
}

QByteArray GatewaySim::Connection::answerSend(const Request& request, const QByteArray& filler)
{
    const auto session = m_sim->m_sessions.constFind(request.cookie);
    if (session == m_sim->m_sessions.cend() || !session->confirmed) {
        emit m_sim->requestRefused(Exchange::Send,
                                   session == m_sim->m_sessions.cend()
                                       ? QStringLiteral("unknown cookie %1").arg(visible(request.cookie))
                                       : QStringLiteral("session not confirmed"));
        return kovasim::sim::sendReply(SendResult::NoSession, filler);
    }
    // Tested after the session, so a client without a confirmed session still gets NoSession; a
    // refused message is not recorded.
    if (faultApplies(Fault::RefuseSend))
        return kovasim::sim::sendReply(SendResult::Refused, filler);
    // The sender comes from the session because a send request carries the cookie and no account.
    // The message becomes text here, while precode and recipient stay bytes until toJsonLine().
    const Sms sms{session->account.login, request.precode, request.recipient,
                  kovasim::sim::textFromWindows1252(request.message)};
    m_sim->m_messages.append(sms);
    emit m_sim->smsAccepted(sms);
    return kovasim::sim::sendReply(SendResult::Sent, filler);
}

void GatewaySim::Connection::deliver(const QByteArray& answer)
{
    const Config& config = m_sim->m_config;
    QByteArray reply = config.announceLength ? kovasim::sim::withLength(answer) : answer;
    // This fault has no branch of its own below: the enlarged reply falls through to the plain
    // write at the end, as does one shaped by Oversized.
    if (faultApplies(Fault::OversizedHeader))
        reply = kovasim::sim::withFillerHeader(reply, kovasim::sim::fillerText(config.oversizedBytes));
    if (faultApplies(Fault::NeverAnswer))
        return; // finish() runs when the client goes
    if (faultApplies(Fault::KeepOpen)) {
        m_socket->write(kovasim::sim::openEnded(reply));
        return; // finish() runs when the client goes
    }
    if (faultApplies(Fault::Endless)) {
        // Must be set first, since keepSendingFiller() does nothing without it; from then on
        // bytesWritten keeps the filler coming.
        m_endless = true;
        m_socket->write(kovasim::sim::decisivePrefix(reply));
        keepSendingFiller();
        return; // finish() runs when the client goes
    }
    if (faultApplies(Fault::CloseWithoutData)) {
        m_socket->disconnectFromHost();
        return;
    }
    // The request was handled (a send's SMS taken) and its answer never arrives whole.
    if (faultApplies(Fault::InterimOnly) || faultApplies(Fault::ShortBody)) {
        m_socket->write(faultApplies(Fault::InterimOnly) ? kovasim::sim::interimAnswer()
                                                         : kovasim::sim::headerOfAShortBody());
        m_socket->disconnectFromHost();
        return;
    }
    if (faultApplies(Fault::BadGateway)) {
        m_socket->write(kovasim::sim::badGatewayAnswer());
        m_socket->disconnectFromHost();
        return;
    }
    if (faultApplies(Fault::CutResult) || faultApplies(Fault::TwoLengths)) {
        m_socket->write(faultApplies(Fault::CutResult) ? kovasim::sim::cutInsideResult(reply)
                                                       : kovasim::sim::twoLengthsCutInsideResult(reply));
        m_socket->disconnectFromHost();
        return;
    }
    if (faultApplies(Fault::Pieces)) {
        m_reply = reply;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each piece its own segment
        // Started before the first piece is sent, so that sendNextPiece() can stop it again when
        // one piece was enough.
        m_pieceTimer.start(qMax(0, config.pieceDelayMs));
        sendNextPiece();
        return;
    }
    if (faultApplies(Fault::ResetAfter)) {
        m_socket->write(reply.left(qMax(0, config.resetAfterBytes)));
        resetWhenFlushed();
        return;
    }
    m_socket->write(faultApplies(Fault::Garbage) ? kovasim::sim::garbageBlock() : reply);
    m_socket->disconnectFromHost(); // after the buffered bytes have gone out
}

void GatewaySim::Connection::sendNextPiece()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pieceTimer.stop();
        finish();
        return;
    }
    // At least one byte, or the offset would stand still and the timer would run on. A reply of 25
    // bytes with pieceSize 10 goes out as 10, 10 and 5, and the offset ends at 30.
    const qsizetype pieceSize = qMax(1, m_sim->m_config.pieceSize);
    m_socket->write(m_reply.mid(m_replySent, pieceSize));
    // Hands the piece to the kernel now, so it does not wait in Qt's buffer and merge with the
    // next one.
    m_socket->flush();
    m_replySent += pieceSize;
    if (m_replySent >= m_reply.size()) {
        m_pieceTimer.stop();
        m_socket->disconnectFromHost();
    }
}

// Tops the socket's buffer up to its limit, so the filler flows as fast as the client takes it while the
// simulator holds little of it.
void GatewaySim::Connection::keepSendingFiller()
{
    if (!m_endless || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    static const QByteArray chunk = kovasim::sim::fillerText(endlessChunkSize);
    const qint64 sentBefore = m_sim->m_fillerSent;
    // With chunks of 65536 bytes and a limit of 131072, an empty buffer takes two, while a single
    // waiting byte leaves room for one. As the buffer drains, bytesWritten calls this again.
    while (m_socket->bytesToWrite() + chunk.size() <= endlessBufferLimit) {
        m_socket->write(chunk);
        m_sim->m_fillerSent += chunk.size();
    }
    if (m_sim->m_fillerSent != sentBefore)
        emit m_sim->fillerSentChanged(m_sim->m_fillerSent);
}

// A reset throws away whatever the peer has not acknowledged, so wait until the kernel's send queue is
// empty; then close with a zero linger time, which sends RST instead of FIN.
void GatewaySim::Connection::resetWhenFlushed()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    m_socket->flush();
    const int descriptor = static_cast<int>(m_socket->socketDescriptor());
    int unacknowledged = 0;
    if (ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0)
        unacknowledged = 0;
    // Data can wait in Qt's buffer and in the kernel's queue, and both must drain. After about two
    // seconds of checks the reset happens regardless, so a client that stops reading cannot hold
    // it up.
    if ((m_socket->bytesToWrite() > 0 || unacknowledged > 0) && ++m_flushChecks < maxFlushChecks) {
        QTimer::singleShot(1, this, &Connection::resetWhenFlushed);
        return;
    }
    const linger abortive{1, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    m_socket->abort();
    finish();
}

void GatewaySim::Connection::finish()
{
    // Several paths can report the same end, such as abort() through disconnected and then the
    // direct call; the guard keeps replyFinished to one per connection.
    if (m_finished)
        return;
    m_finished = true;
    m_pieceTimer.stop();
    if (!m_requestRead && !m_received.isEmpty())
        emit m_sim->requestRejected(
            QStringLiteral("the connection ended after %1 bytes of an incomplete request")
                .arg(m_received.size()));
    emit m_sim->replyFinished();
    // finish() can run inside a signal of the socket, which is a child of this object, so deleting
    // at once would destroy the sender in mid-signal.
    deleteLater();
}

GatewaySim::GatewaySim(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &GatewaySim::acceptConnections);
}

GatewaySim::~GatewaySim() = default;

// Open connections see the new values at their next step, as they read the configuration through
// the simulator.
void GatewaySim::setConfig(const Config& config)
{
    m_config = config;
}

bool GatewaySim::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 GatewaySim::port() const
{
    return m_server->serverPort();
}

// Leaves sessions, the cookie counter and the filler count alone, so a client that has logged in
// can go on after it.
void GatewaySim::clearLog()
{
    m_requests.clear();
    m_messages.clear();
    m_connectionCount = 0;
}

void GatewaySim::acceptConnections()
{
    // One newConnection signal may stand for several waiting sockets. Each Connection is a child
    // of the simulator and deletes itself in finish().
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        new Connection(this, socket);
        emit connectionAccepted();
    }
}

// Each login adds an unconfirmed session and leaves earlier cookies of the account valid. Counter
// 3 and the random value 0xab12 give KSIM3AB12.
QByteArray GatewaySim::issueCookie(const Account& account)
{
    QByteArray cookie = "KSIM" + QByteArray::number(++m_cookieCounter) +
                        QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper();
    m_sessions.insert(cookie, Session{account, false});
    return cookie;
}

bool GatewaySim::isKnownLogin(const QByteArray& login) const
{
    return std::any_of(m_config.accounts.cbegin(), m_config.accounts.cend(),
                       [&](const Account& known) { return known.login == login; });
}

bool GatewaySim::isKnownAccount(const Account& account) const
{
    return std::any_of(m_config.accounts.cbegin(), m_config.accounts.cend(), [&](const Account& known) {
        return known.login == account.login && known.password == account.password;
    });
}

// Sms holds the login, precode and recipient as bytes, so they are decoded here, while the text
// already is a QString. JSON escapes line breaks inside strings, which keeps the object on one
// line.
QByteArray GatewaySim::toJsonLine(const Sms& sms)
{
    const QJsonObject object{
        {QStringLiteral("from"), kovasim::sim::textFromWindows1252(sms.login)},
        {QStringLiteral("precode"), kovasim::sim::textFromWindows1252(sms.precode)},
        {QStringLiteral("recipient"), kovasim::sim::textFromWindows1252(sms.recipient)},
        {QStringLiteral("text"), sms.text},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
