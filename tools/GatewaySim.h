#pragma once

#include "GatewayConfig.h"
#include "GatewayText.h"

#include <optional>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// Plays the operator's web SMS gateway on a local port: checks each request as the gateway would, answers
// with a cookie and a result code, and can misbehave in chosen ways.
class GatewaySim : public QObject
{
    Q_OBJECT
public:
    // Declared apart (GatewayConfig.h), for the tests that drive a simulator in another process.
    using Exchange = kovasim::sim::Exchange;
    using Exchanges = kovasim::sim::Exchanges;
    using Account = kovasim::sim::Account;
    using Fault = kovasim::sim::Fault;
    using Config = kovasim::sim::Config;
    using Sms = kovasim::sim::Sms;

    // The most an endless reply keeps buffered on the simulator's side; it writes more only as the client
    // takes it.
    static constexpr qint64 endlessBufferLimit = 128 * 1024;

    explicit GatewaySim(QObject* parent = nullptr);
    ~GatewaySim() override;

    void setConfig(const Config& config);
    const Config& config() const { return m_config; }

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;

    // Every complete request received, byte for byte, in order of arrival.
    const QList<QByteArray>& requests() const { return m_requests; }
    const QList<Sms>& messages() const { return m_messages; }
    int connectionCount() const { return m_connectionCount; }
    // Bytes of filler that endless replies have handed to the network so far.
    qint64 fillerSent() const { return m_fillerSent; }
    void clearLog();

    // One JSON object on one line, as the program prints it: {"from":…,"precode":…,"recipient":…,"text":…}
    // followed by "\n".
    static QByteArray toJsonLine(const Sms& sms);

    // The gateway's text decoding (GatewayText.h), reachable through the server.
    static QString textFromWindows1252(const QByteArray& bytes)
    {
        return kovasim::sim::textFromWindows1252(bytes);
    }
    static std::optional<QByteArray> windows1252FromText(const QString& text)
    {
        return kovasim::sim::windows1252FromText(text);
    }
    static std::optional<QByteArray> decodeValue(const QByteArray& encoded)
    {
        return kovasim::sim::decodeValue(encoded);
    }

signals:
    void connectionAccepted();
    // A complete request went into requests(); requestReceived() follows for one the gateway takes.
    void requestLogged(const QByteArray& request);
    void requestReceived(GatewaySim::Exchange exchange, const QByteArray& request);
    // A request the gateway would not take at all; the connection was closed without a reply.
    void requestRejected(const QString& reason);
    // A well-formed request the gateway answered with a refusal: unknown account, unknown or unconfirmed
    // session, a confirmation that does not match its login.
    void requestRefused(GatewaySim::Exchange exchange, const QString& reason);
    void smsAccepted(const GatewaySim::Sms& sms);
    // The reply (or the fault) is complete and the connection has ended on our side. Emitted once for
    // every connection, also after a rejection and when the client leaves first.
    void replyFinished();
    // fillerSent() has grown.
    void fillerSentChanged(qint64 fillerSent);

private:
    class Connection;
    friend class Connection;

    struct Session
    {
        Account account;
        bool confirmed = false;
    };

    void acceptConnections();
    QByteArray issueCookie(const Account& account);
    bool isKnownAccount(const Account& account) const;
    bool isKnownLogin(const QByteArray& login) const;

    Config m_config;
    QTcpServer* m_server = nullptr;
    QList<QByteArray> m_requests;
    QList<Sms> m_messages;
    int m_connectionCount = 0;
    qint64 m_fillerSent = 0;
    QHash<QByteArray, Session> m_sessions; // by cookie
    int m_cookieCounter = 0;
};
