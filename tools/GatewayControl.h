#pragma once

#include "GatewayConfig.h"

#include <QByteArray>
#include <QString>

// The messages of the simulator's control connection (kovasim-gateway-sim --control-port): one JSON
// object per line, over TCP on 127.0.0.1. The server first names the port of the simulator it made for
// the connection, then reports what that simulator sees in the order it happens, and answers each command
// with an "ack" once it is applied: an event before the ack happened before the change, one after it
// after. Pure, and Qt Core only, so the Windows tests speak it too.
//
// Byte fields travel as Latin-1 text, one character per byte, so every byte survives and ASCII reads as
// itself; a request, which holds line ends, travels as base64.
namespace kovasim::sim {

struct ControlEvent
{
    enum class Kind { Listening, Connection, Request, Sms, Finished, Rejected, Refused, Filler, Ack };
    Kind kind = Kind::Connection;
    quint16 port = 0;                    // Listening: the simulator's port
    QByteArray request;                  // Request: the bytes as requests() holds them
    Sms sms;                             // Sms
    Exchange exchange = Exchange::Login; // Refused
    QString reason;                      // Rejected, Refused; Ack: why the command was not applied
    qint64 fillerSent = 0;               // Filler: fillerSent() after it grew
    qint64 command = 0;                  // Ack: the command's id; 0 for a line that was no command
};

struct ControlCommand
{
    enum class Kind { SetConfig, ClearLog };
    Kind kind = Kind::SetConfig;
    qint64 id = 0; // positive; the ack names it
    Config config; // SetConfig: the whole of it
};

// One line each, "\n" included.
QByteArray encodeEvent(const ControlEvent& event);
QByteArray encodeCommand(const ControlCommand& command);

struct DecodedEvent
{
    QString problem; // empty: the line is an event
    ControlEvent event;
};

struct DecodedCommand
{
    QString problem;        // empty: the line is a command
    ControlCommand command; // with a problem, the id as far as it could be read, for the ack
};

// A line as it arrives, with or without its "\n".
DecodedEvent decodeEvent(const QByteArray& line);
DecodedCommand decodeCommand(const QByteArray& line);

} // namespace kovasim::sim
