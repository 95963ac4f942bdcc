#pragma once

#include "GatewayConfig.h"

#include <QList>
#include <QString>

// Every way the simulator can misbehave, and what a client that follows the rules of the send makes of it
// at each exchange: the one table the simulator takes its fault names from and the tests read their rows
// from. Adding a fault is adding a row here; each suite maps the decision to what it shows (the session's
// outcome, the window's box, kovasim-send's exit status).
namespace kovasim::sim {

// What the send comes to.
enum class Decision {
    Sent,    // the gateway said "result=0&"
    Refused, // the gateway answered, and not with that (a login without a cookie ends here too)
    Unknown, // the send request went out and no whole answer came: the SMS may be there
    Failed,  // nothing went out: the time limit before the send request
};

struct FaultRow
{
    Fault fault;
    const char* name; // as the simulator's --fault takes it
    const char* description;
    Decision atLogin;
    Decision atConfirm;
    Decision atSend;
    bool takenAtSend; // the gateway took the SMS, with the fault at the send exchange
};

// Every fault, None first.
const QList<FaultRow>& faultTable();
const FaultRow* faultRow(Fault fault);
const FaultRow* faultRow(const QString& name);

// One row of the table at one exchange, with or without each reply's length announced.
struct FaultCase
{
    const FaultRow* row;
    Exchange exchange;
    bool lengthAnnounced;

    Decision decision() const;
    // Whether the gateway took the SMS.
    bool taken() const;
    // "send: cut inside the result line, length announced"
    QString name() const;
    // A configuration that sets this case going (accounts, host and sizes are the caller's).
    void applyTo(Config& config) const;
};

// Every row at every exchange, once without and once with the lengths announced.
QList<FaultCase> faultCases();

} // namespace kovasim::sim
