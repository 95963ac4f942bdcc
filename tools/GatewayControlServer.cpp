#include "GatewayControlServer.h"

#include "GatewayControl.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

using kovasim::sim::ControlCommand;
using kovasim::sim::ControlEvent;
using EventKind = ControlEvent::Kind;

// A command is one short line; this much without a line end comes from no client of ours.
constexpr qint64 maxCommandLine = 1024 * 1024;

ControlEvent eventOf(EventKind kind)
{
    ControlEvent event;
    event.kind = kind;
    return event;
}

} // namespace

// One control connection and the simulator it owns.
class GatewayControlServer::Client : public QObject
{
public:
    Client(GatewayControlServer* server, QTcpSocket* socket);

private:
    void report(const ControlEvent& event);
    void readCommands();
    void end();

    GatewayControlServer* m_server;
    QTcpSocket* m_socket;
    GatewaySim* m_sim;
    bool m_ended = false;
};

GatewayControlServer::Client::Client(GatewayControlServer* server, QTcpSocket* socket)
    : QObject(server), m_server(server), m_socket(socket), m_sim(new GatewaySim(this))
{
    m_socket->setParent(this);
    // Without it Nagle holds a small event back until the last one is acknowledged, which the client may
    // delay: the event would come after the reply it belongs before.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &Client::readCommands);
    connect(m_socket, &QTcpSocket::disconnected, this, &Client::end);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            end();
    });
    m_sim->setConfig(server->m_initialConfig);
    if (!m_sim->listen(QHostAddress::LocalHost)) {
        emit m_server->problem(QStringLiteral("a simulator cannot listen on 127.0.0.1"));
        m_socket->abort();
        end();
        return;
    }

    connect(m_sim, &GatewaySim::connectionAccepted, this, [this] { report(eventOf(EventKind::Connection)); });
    connect(m_sim, &GatewaySim::requestLogged, this, [this](const QByteArray& request) {
        ControlEvent event = eventOf(EventKind::Request);
        event.request = request;
        report(event);
    });
    connect(m_sim, &GatewaySim::smsAccepted, this, [this](const GatewaySim::Sms& sms) {
        ControlEvent event = eventOf(EventKind::Sms);
        event.sms = sms;
        report(event);
    });
    connect(m_sim, &GatewaySim::requestRejected, this, [this](const QString& reason) {
        ControlEvent event = eventOf(EventKind::Rejected);
        event.reason = reason;
        report(event);
    });
    connect(m_sim, &GatewaySim::requestRefused, this,
            [this](GatewaySim::Exchange exchange, const QString& reason) {
                ControlEvent event = eventOf(EventKind::Refused);
                event.exchange = exchange;
                event.reason = reason;
                report(event);
            });
    connect(m_sim, &GatewaySim::replyFinished, this, [this] { report(eventOf(EventKind::Finished)); });
    connect(m_sim, &GatewaySim::fillerSentChanged, this, [this](qint64 fillerSent) {
        ControlEvent event = eventOf(EventKind::Filler);
        event.fillerSent = fillerSent;
        report(event);
    });

    ControlEvent listening = eventOf(EventKind::Listening);
    listening.port = m_sim->port();
    report(listening);
}

// Handed to the network at once, so an event is on its way before the reply that follows it: a test that
// has read the reply finds the event already there.
void GatewayControlServer::Client::report(const ControlEvent& event)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->write(kovasim::sim::encodeEvent(event));
    m_socket->flush();
}

// Each line gets exactly one ack, after the command has taken effect or with the reason it did not.
void GatewayControlServer::Client::readCommands()
{
    while (m_socket->canReadLine()) {
        const kovasim::sim::DecodedCommand decoded = kovasim::sim::decodeCommand(m_socket->readLine());
        const ControlCommand& command = decoded.command;
        if (!decoded.problem.isEmpty())
            emit m_server->problem(QStringLiteral("a control client's command: %1").arg(decoded.problem));
        else if (command.kind == ControlCommand::Kind::SetConfig)
            m_sim->setConfig(command.config);
        else
            m_sim->clearLog();
        ControlEvent ack = eventOf(EventKind::Ack);
        ack.command = command.id;
        ack.reason = decoded.problem;
        report(ack);
    }
    if (m_socket->bytesAvailable() > maxCommandLine) {
        emit m_server->problem(QStringLiteral("a control client sent %1 bytes without a line end")
                                   .arg(m_socket->bytesAvailable()));
        m_socket->abort();
        end();
    }
}

void GatewayControlServer::Client::end()
{
    if (m_ended)
        return;
    m_ended = true;
    deleteLater(); // the simulator and its connections with it
}

GatewayControlServer::GatewayControlServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &GatewayControlServer::acceptClients);
}

GatewayControlServer::~GatewayControlServer() = default;

bool GatewayControlServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 GatewayControlServer::port() const
{
    return m_server->serverPort();
}

void GatewayControlServer::acceptClients()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        new Client(this, socket);
}
