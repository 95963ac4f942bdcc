#include "RemoteGatewaySim.h"

#include <QTcpSocket>

using kovasim::sim::ControlCommand;
using kovasim::sim::ControlEvent;

RemoteGatewaySim::RemoteGatewaySim(QObject* parent) : QObject(parent), m_control(new QTcpSocket(this))
{
    connect(m_control, &QTcpSocket::readyRead, this, &RemoteGatewaySim::takeEvents);
    connect(m_control, &QTcpSocket::disconnected, this, &RemoteGatewaySim::reportLoss);
    connect(m_control, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A poll that finds nothing (catchUp()) counts as a time-out; the connection is still fine.
        if (error != QAbstractSocket::SocketTimeoutError)
            reportLoss();
    });
}

RemoteGatewaySim::~RemoteGatewaySim()
{
    // The simulator goes with the connection; that is no loss to report.
    disconnect(m_control, nullptr, this, nullptr);
    m_control->abort();
}

void RemoteGatewaySim::setConfig(const Config& config)
{
    m_config = config;
    if (m_port == 0)
        return;
    ControlCommand set;
    set.kind = ControlCommand::Kind::SetConfig;
    set.config = config;
    command(set);
}

bool RemoteGatewaySim::listen()
{
    const QString control = qEnvironmentVariable(controlVariable);
    if (control.isEmpty()) {
        qWarning("%s is not set: run the test through tests/with-simulator.sh", controlVariable);
        return false;
    }
    return connectToControl(control);
}

bool RemoteGatewaySim::connectToControl(const QString& hostAndPort)
{
    const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
    bool isNumber = false;
    const quint16 controlPort = colon > 0 ? hostAndPort.mid(colon + 1).toUShort(&isNumber) : 0;
    if (!isNumber || controlPort == 0) {
        qWarning("the simulator's control server wants HOST:PORT, not \"%s\"", qPrintable(hostAndPort));
        return false;
    }
    const QDeadlineTimer deadline(answerBoundMs);
    m_control->connectToHost(hostAndPort.left(colon), controlPort);
    if (!m_control->waitForConnected(int(deadline.remainingTime()))) {
        qWarning("cannot reach the simulator's control server at %s: %s", qPrintable(hostAndPort),
                 qPrintable(m_control->errorString()));
        return false;
    }
    // Each command goes out at once rather than after the acknowledgement of the one before.
    m_control->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    while (m_port == 0) {
        if (!waitForAnswer(deadline, "its simulator's port"))
            return false;
    }
    ControlCommand set;
    set.kind = ControlCommand::Kind::SetConfig;
    set.config = m_config;
    return command(set);
}

const QList<QByteArray>& RemoteGatewaySim::requests() const
{
    catchUp();
    return m_requests;
}

const QList<RemoteGatewaySim::Sms>& RemoteGatewaySim::messages() const
{
    catchUp();
    return m_messages;
}

int RemoteGatewaySim::connectionCount() const
{
    catchUp();
    return m_connectionCount;
}

qint64 RemoteGatewaySim::fillerSent() const
{
    catchUp();
    return m_fillerSent;
}

void RemoteGatewaySim::clearLog()
{
    ControlCommand clear;
    clear.kind = ControlCommand::Kind::ClearLog;
    command(clear);
}

// Waits without the event loop, as GatewaySim's calls return without it; the events that arrive meanwhile
// are applied in their order, and the ack (apply()) ends the wait.
bool RemoteGatewaySim::command(ControlCommand command)
{
    if (m_control->state() != QAbstractSocket::ConnectedState) {
        qWarning("the gateway simulator is not connected; the command is lost");
        return false;
    }
    command.id = ++m_lastCommand;
    if (command.kind == ControlCommand::Kind::ClearLog)
        m_pendingClears.append(command.id);
    m_control->write(kovasim::sim::encodeCommand(command));
    const QDeadlineTimer deadline(answerBoundMs);
    takeEvents();
    while (m_lastAck < command.id) {
        if (!waitForAnswer(deadline, "the acknowledgement of a command"))
            return false;
    }
    return true;
}

bool RemoteGatewaySim::waitForAnswer(const QDeadlineTimer& deadline, const char* what)
{
    if (m_control->state() != QAbstractSocket::ConnectedState ||
        !m_control->waitForReadyRead(int(deadline.remainingTime()))) {
        qWarning("the gateway simulator's control server sent no %s within %d ms: %s", what, answerBoundMs,
                 qPrintable(m_control->errorString()));
        return false;
    }
    takeEvents();
    return true;
}

// One line at a time, so a handler of a signal emitted here may read on, and the order still holds.
void RemoteGatewaySim::takeEvents()
{
    while (m_control->canReadLine()) {
        const kovasim::sim::DecodedEvent decoded = kovasim::sim::decodeEvent(m_control->readLine());
        if (!decoded.problem.isEmpty())
            qWarning("the gateway simulator sent no event: %s", qPrintable(decoded.problem));
        else
            apply(decoded.event);
    }
}

void RemoteGatewaySim::apply(const ControlEvent& event)
{
    switch (event.kind) {
    case ControlEvent::Kind::Listening:
        m_port = event.port;
        break;
    case ControlEvent::Kind::Connection:
        ++m_connectionCount;
        emit connectionAccepted();
        break;
    case ControlEvent::Kind::Request:
        m_requests.append(event.request);
        break;
    case ControlEvent::Kind::Sms:
        m_messages.append(event.sms);
        emit smsAccepted(event.sms);
        break;
    case ControlEvent::Kind::Finished:
        emit replyFinished();
        break;
    case ControlEvent::Kind::Rejected:
        emit requestRejected(event.reason);
        break;
    case ControlEvent::Kind::Refused:
        emit requestRefused(event.exchange, event.reason);
        break;
    case ControlEvent::Kind::Filler:
        m_fillerSent = event.fillerSent;
        break;
    case ControlEvent::Kind::Ack:
        // Every event before the ack of a clearLog came before the simulator's clearing; so are they here.
        if (m_pendingClears.removeOne(event.command) && event.reason.isEmpty()) {
            m_requests.clear();
            m_messages.clear();
            m_connectionCount = 0;
        }
        if (!event.reason.isEmpty())
            qWarning("the gateway simulator did not apply command %lld: %s", event.command,
                     qPrintable(event.reason));
        m_lastAck = qMax(m_lastAck, event.command);
        break;
    }
}

// The simulator reports each event before the reply it goes with (GatewayControlServer), so once a test
// has read a reply, the event waits in this process's socket. Taken now, not at the event loop's next turn,
// it is seen at the same point as GatewaySim's log would show it.
void RemoteGatewaySim::catchUp() const
{
    auto* self = const_cast<RemoteGatewaySim*>(this);
    if (m_control->state() == QAbstractSocket::ConnectedState)
        m_control->waitForReadyRead(0);
    self->takeEvents();
}

void RemoteGatewaySim::reportLoss()
{
    if (m_lossReported || m_port == 0)
        return;
    m_lossReported = true;
    qWarning("the gateway simulator's control connection ended: %s", qPrintable(m_control->errorString()));
}
