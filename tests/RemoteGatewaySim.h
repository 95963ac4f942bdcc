#pragma once

#include "GatewayConfig.h"
#include "GatewayControl.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;

// A gateway simulator in another process, for tests built where the simulator's server cannot run (the
// Windows build, under Wine): it asks `kovasim-gateway-sim --control-port` for a simulator of its own and
// mirrors that simulator's log from the events it reports. Offers what the session tests use of
// GatewaySim, under the same names.
class RemoteGatewaySim : public QObject
{
    Q_OBJECT
public:
    using Exchange = kovasim::sim::Exchange;
    using Exchanges = kovasim::sim::Exchanges;
    using Account = kovasim::sim::Account;
    using Fault = kovasim::sim::Fault;
    using Config = kovasim::sim::Config;
    using Sms = kovasim::sim::Sms;

    // The environment variable that names the control server, as host:port.
    static constexpr const char* controlVariable = "KOVASIM_TEST_SIMULATOR_CONTROL";
    // How long a step waits for the simulator's answer before it gives up with a warning.
    static constexpr int answerBoundMs = 10000;

    explicit RemoteGatewaySim(QObject* parent = nullptr);
    ~RemoteGatewaySim() override;

    // In force once it returns, as with GatewaySim: the simulator has acknowledged it (or the bound has
    // passed, with a warning). Before listen() it is only kept, and listen() hands it over.
    void setConfig(const Config& config);
    const Config& config() const { return m_config; }

    // Gets a simulator from the control server that controlVariable names; false, with a warning, when
    // there is none within answerBoundMs.
    bool listen();
    bool connectToControl(const QString& hostAndPort);
    quint16 port() const { return m_port; }

    // The simulator's log, as far as its events have reached this process.
    const QList<QByteArray>& requests() const;
    const QList<Sms>& messages() const;
    int connectionCount() const;
    qint64 fillerSent() const;
    // Like setConfig(), in force once it returns.
    void clearLog();

signals:
    void connectionAccepted();
    void requestRejected(const QString& reason);
    void requestRefused(RemoteGatewaySim::Exchange exchange, const QString& reason);
    void smsAccepted(const RemoteGatewaySim::Sms& sms);
    void replyFinished();

private:
    bool command(kovasim::sim::ControlCommand command);
    bool waitForAnswer(const QDeadlineTimer& deadline, const char* what);
    void takeEvents();
    void apply(const kovasim::sim::ControlEvent& event);
    void catchUp() const;
    void reportLoss();

    QTcpSocket* m_control;
    Config m_config;
    quint16 m_port = 0;
    qint64 m_lastCommand = 0;
    qint64 m_lastAck = 0;
    QList<qint64> m_pendingClears; // ids of clearLog commands not yet acknowledged
    bool m_lossReported = false;
    QList<QByteArray> m_requests;
    QList<Sms> m_messages;
    int m_connectionCount = 0;
    qint64 m_fillerSent = 0;
};
