// The local gateway simulator as a program, for the demo run and for tests that want a separate process.
// Accepted SMS go to stdout as JSON lines; everything else to stderr. With --control-port it serves
// simulators to remote tests instead (GatewayControlServer.h).

#include "GatewayControlServer.h"
#include "GatewayFaults.h"
#include "GatewaySim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

using Fault = GatewaySim::Fault;
using Exchange = GatewaySim::Exchange;

// Writes by explicit length and adds no line end, so the caller's bytes must already hold one.
// Both output streams go through here.
void writeLine(FILE* stream, const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    // A stdout that goes to a pipe or file is normally buffered in blocks; without the flush a
    // process reading the JSON lines would get them late, in batches.
    std::fflush(stream);
}

// For messages to a person: it adds the program name and the line end and uses the local 8-bit
// encoding. The two start-up lines bypass it and go to writeLine directly, so they carry no colon
// after the name.
void logLine(const QString& text)
{
    writeLine(stderr, QStringLiteral("kovasim-gateway-sim: %1\n").arg(text).toLocal8Bit());
}

// Built from the fault table at each call, so the help text and the "unknown fault" message follow
// the table without a second list to maintain.
QString faultNames()
{
    QStringList names;
    for (const kovasim::sim::FaultRow& row : kovasim::sim::faultTable())
        names << QLatin1String(row.name);
    return names.join(QLatin1String(", "));
}

QString exchangeName(Exchange exchange)
{
    // There is no default case, so compilers that check enum switches can warn when Exchange gains
    // a value. The empty string below is only reached by a value outside these three.
    switch (exchange) {
    case Exchange::Login:
        return QStringLiteral("login");
    case Exchange::Confirm:
        return QStringLiteral("confirm");
    case Exchange::Send:
        return QStringLiteral("send");
    }
    return QString();
}

// The result of the command line. Config's own initial values act as the defaults for options that
// aren't given.
struct Options
{
    quint16 port = 0;
    // Presence selects the mode, not the number: 0 is a valid value here and asks for a free port,
    // so an unset option needs its own state.
    std::optional<quint16> controlPort;
    GatewaySim::Config config;
};

// Reads a whole non-negative number or gives an error text.
bool readCount(const QCommandLineParser& parser, const QString& option, qint64 max, qint64* value,
               QString* error)
{
    // An option that wasn't given leaves *value alone and counts as success, so the caller must
    // put the default there first. isSet is also false when the parser merely has a default value
    // for the option.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qint64 number = parser.value(option).toLongLong(&ok);
    // The max check is what makes the callers' later narrowing casts lossless: with 65535 as max,
    // "65536" is refused here instead of wrapping to port 0.
    if (!ok || number < 0 || number > max) {
        *error = QStringLiteral("--%1 wants a number from 0 to %2").arg(option).arg(max);
        return false;
    }
    *value = number;
    return true;
}

bool readExchanges(const QString& text, GatewaySim::Exchanges* exchanges, QString* error)
{
    *exchanges = {};
    // Empty entries are kept by split, so an empty text or "login,,send" ends in the error branch.
    // Spaces around a name are dropped and a repeated name changes nothing, as the flags are or-ed
    // together.
    for (const QString& name : text.split(QLatin1Char(','))) {
        const QString trimmed = name.trimmed();
        if (trimmed == QLatin1String("login"))
            *exchanges |= Exchange::Login;
        else if (trimmed == QLatin1String("confirm"))
            *exchanges |= Exchange::Confirm;
        else if (trimmed == QLatin1String("send"))
            *exchanges |= Exchange::Send;
        else {
            *error = QStringLiteral("--fault-on takes login, confirm and send, not \"%1\"").arg(trimmed);
            return false;
        }
    }
    return true;
}

// Appends to the list and stops at the first bad text; accounts read before it stay in the list.
// With no --account the list is left as it was.
bool readAccounts(const QStringList& texts, QList<GatewaySim::Account>* accounts, QString* error)
{
    for (const QString& text : texts) {
        // Only the first colon separates, so a password may contain colons: "anna:a:b" gives login
        // "anna" and password "a:b".
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        // The gateway compares the Windows-1252 bytes the client sends.
        const auto login = GatewaySim::windows1252FromText(text.left(colon));
        const auto password = GatewaySim::windows1252FromText(text.mid(colon + 1));
        // A colon at 0 means an empty login and -1 means no colon at all. In the latter case
        // left(-1) and mid(0) both took the whole text, which does no harm because the result is
        // dropped here.
        if (colon <= 0 || !login || !password) {
            *error = QStringLiteral("--account wants LOGIN:PASSWORD in Windows-1252 characters, not \"%1\"")
                         .arg(text);
            return false;
        }
        accounts->append({*login, *password});
    }
    return true;
}

// Fills options step by step and returns false at the first problem, with its text in *error. By
// then some fields may already be changed, so after a failure options must not be used.
bool readOptions(const QCommandLineParser& parser, Options* options, QString* error)
{
    GatewaySim::Config& config = options->config;
    qint64 port = 0;
    // The numbers are read into qint64 variables that start from the config's values; readCount
    // leaves them so when an option is missing, and the assignments further down then write the
    // same value back.
    qint64 pieceSize = config.pieceSize;
    qint64 pieceDelay = config.pieceDelayMs;
    qint64 resetAfter = config.resetAfterBytes;
    qint64 oversized = config.oversizedBytes;
    qint64 answerDelay = config.answerDelayMs;
    constexpr qint64 maxInt = std::numeric_limits<int>::max();
    if (!readCount(parser, QStringLiteral("port"), 65535, &port, error) ||
        !readCount(parser, QStringLiteral("piece-size"), maxInt, &pieceSize, error) ||
        !readCount(parser, QStringLiteral("piece-delay"), maxInt, &pieceDelay, error) ||
        !readCount(parser, QStringLiteral("reset-after"), maxInt, &resetAfter, error) ||
        !readCount(parser, QStringLiteral("oversized-bytes"), maxInt, &oversized, error) ||
        !readCount(parser, QStringLiteral("answer-delay"), maxInt, &answerDelay, error))
        return false;
    options->port = static_cast<quint16>(port);
    if (parser.isSet(QStringLiteral("control-port"))) {
        qint64 controlPort = 0;
        if (!readCount(parser, QStringLiteral("control-port"), 65535, &controlPort, error))
            return false;
        // Tests whether --port was typed, not its value, so even "--port 0" is refused together
        // with --control-port.
        if (parser.isSet(QStringLiteral("port"))) {
            *error = QStringLiteral("--control-port goes without --port: each control client's simulator "
                                    "takes a free port");
            return false;
        }
        options->controlPort = static_cast<quint16>(controlPort);
    }
    config.pieceSize = static_cast<int>(pieceSize);
    config.pieceDelayMs = static_cast<int>(pieceDelay);
    config.resetAfterBytes = static_cast<int>(resetAfter);
    config.oversizedBytes = oversized;
    config.answerDelayMs = static_cast<int>(answerDelay);

    const QString host = parser.value(QStringLiteral("host"));
    // Allows 0x21 to 0x7E, that is printable ASCII without the space, which also makes toLatin1
    // below lossless.
    const auto isHostCharacter = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; };
    // The isEmpty test is needed because all_of is true for an empty range, so "--host=" would
    // otherwise pass.
    if (host.isEmpty() || !std::all_of(host.cbegin(), host.cend(), isHostCharacter)) {
        *error = QStringLiteral("--host wants a host name, not \"%1\"").arg(host);
        return false;
    }
    config.host = host.toLatin1();

    const QString fault = parser.value(QStringLiteral("fault"));
    const kovasim::sim::FaultRow* row = kovasim::sim::faultRow(fault);
    // Both texts go into one arg call, which fills the places in a single pass; a "%2" inside the
    // typed fault name is therefore shown as typed.
    if (!row) {
        *error = QStringLiteral("unknown fault \"%1\"; known: %2").arg(fault, faultNames());
        return false;
    }
    config.fault = row->fault;
    config.announceLength = parser.isSet(QStringLiteral("announce-length"));
    // The && keeps the first error: accounts aren't read once --fault-on has failed.
    return readExchanges(parser.value(QStringLiteral("fault-on")), &config.faultOn, error) &&
           readAccounts(parser.values(QStringLiteral("account")), &config.accounts, error);
}

// The default "none" for --fault is looked up like a typed name, so the fault table must keep a
// row called that or a plain start fails. The options without a default here take theirs from
// Config in readOptions.
void addOptions(QCommandLineParser* parser)
{
    parser->setApplicationDescription(QStringLiteral(
        "Plays the operator's web SMS gateway on 127.0.0.1 and prints each accepted SMS as a JSON "
        "line on stdout."));
    parser->addHelpOption();
    parser->addOptions({
        {QStringLiteral("port"), QStringLiteral("TCP port; 0 picks a free one."), QStringLiteral("N"),
         QStringLiteral("0")},
        {QStringLiteral("host"), QStringLiteral("Host name the requests must name."), QStringLiteral("NAME"),
         QStringLiteral("localhost")},
        {QStringLiteral("account"), QStringLiteral("An account that may log in; repeatable."),
         QStringLiteral("LOGIN:PASSWORD")},
        {QStringLiteral("fault"), QStringLiteral("Misbehaviour: %1.").arg(faultNames()),
         QStringLiteral("NAME"), QStringLiteral("none")},
        {QStringLiteral("fault-on"), QStringLiteral("Exchanges the fault applies to."),
         QStringLiteral("login,confirm,send"), QStringLiteral("login,confirm,send")},
        {QStringLiteral("piece-size"), QStringLiteral("Bytes per piece (pieces)."), QStringLiteral("N")},
        {QStringLiteral("piece-delay"), QStringLiteral("Milliseconds between pieces (pieces)."),
         QStringLiteral("MS")},
        {QStringLiteral("reset-after"), QStringLiteral("Bytes sent before the reset (reset-after)."),
         QStringLiteral("N")},
        {QStringLiteral("oversized-bytes"),
         QStringLiteral("Filler bytes before the reply (oversized, oversized-header)."), QStringLiteral("N")},
        {QStringLiteral("answer-delay"), QStringLiteral("Milliseconds before each reply starts."),
         QStringLiteral("MS")},
        {QStringLiteral("announce-length"),
         QStringLiteral("Every reply announces its length (Content-Length); without it a reply ends with the "
                        "connection.")},
        {QStringLiteral("control-port"),
         QStringLiteral("Serve remote tests instead: a simulator on a free port for each connection to this "
                        "TCP port, configured and watched through it; 0 picks a free one. The other options "
                        "give each simulator its start."),
         QStringLiteral("N")},
    });
}

// Needs options.controlPort to be set. The server lives on this stack frame, which lasts as long
// as the event loop.
int serveControl(QCoreApplication& app, const Options& options)
{
    GatewayControlServer control;
    // Set before listening, so that the first connection already finds the options from the
    // command line.
    control.setInitialConfig(options.config);
    QObject::connect(&control, &GatewayControlServer::problem, [](const QString& text) { logLine(text); });
    if (!control.listen(QHostAddress::LocalHost, *options.controlPort)) {
        logLine(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(*options.controlPort));
        return 1;
    }
    writeLine(stderr,
              QStringLiteral("kovasim-gateway-sim control on 127.0.0.1:%1\n").arg(control.port()).toLatin1());
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kovasim-gateway-sim"));
    QCommandLineParser parser;
    addOptions(&parser);
    // Handles --help and unknown options itself by ending the process, so the code below only sees
    // options that addOptions declared.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        logLine(QStringLiteral("takes no arguments besides options"));
        // Exit code 2 means a bad command line; 1 means the port could not be opened.
        return 2;
    }
    Options options;
    QString error;
    if (!readOptions(parser, &options, &error)) {
        logLine(error);
        return 2;
    }

    if (options.controlPort)
        return serveControl(app, options);

    // Created after app and so destroyed before it. The handlers are connected before listen, so
    // no event can go unreported.
    GatewaySim sim;
    sim.setConfig(options.config);
    QObject::connect(&sim, &GatewaySim::requestRejected,
                     [](const QString& reason) { logLine(QStringLiteral("rejected: %1").arg(reason)); });
    QObject::connect(&sim, &GatewaySim::requestRefused, [](Exchange exchange, const QString& reason) {
        logLine(QStringLiteral("refused %1: %2").arg(exchangeName(exchange), reason));
    });
    QObject::connect(&sim, &GatewaySim::smsAccepted,
                     [](const GatewaySim::Sms& sms) { writeLine(stdout, GatewaySim::toJsonLine(sms)); });
    if (!sim.listen(QHostAddress::LocalHost, options.port)) {
        logLine(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(options.port));
        return 1;
    }
    // Written only once the port is open, so a parent process can wait for this line. It shows
    // sim.port() because options.port may be 0, and then only the socket knows the number.
    writeLine(stderr,
              QStringLiteral("kovasim-gateway-sim listening on 127.0.0.1:%1\n").arg(sim.port()).toLatin1());
    return app.exec();
}
