#pragma once

#include "GatewaySim.h"

#include <QHostAddress>
#include <QObject>

class QTcpServer;

// Lends simulators to tests that cannot hold one: the Windows build runs its tests under Wine, while the
// simulator's server is Linux-only. Each control connection gets a GatewaySim of its own on a free port,
// hears what it sees and sets its configuration (GatewayControl.h); the simulator goes with the connection.
class GatewayControlServer : public QObject
{
    Q_OBJECT
public:
    explicit GatewayControlServer(QObject* parent = nullptr);
    ~GatewayControlServer() override;

    // What each new connection's simulator starts with, until the client sets its own.
    void setInitialConfig(const GatewaySim::Config& config) { m_initialConfig = config; }

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;

signals:
    // A client sent a line that is no command, or a simulator could not listen.
    void problem(const QString& text);

private:
    class Client;

    void acceptClients();

    QTcpServer* m_server;
    GatewaySim::Config m_initialConfig;
};
