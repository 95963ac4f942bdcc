// The gateway simulator, driven by a client of the test's own: the request bytes are written out here by
// hand, so a fault in the simulator's checks cannot hide behind the same fault in the client's builders.

#include "GatewayControl.h"
#include "GatewaySim.h"
#include "RemoteGatewaySim.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds one wait, not a whole test: helpers that wait in a loop start the five seconds again with
// each piece that arrives, so a slow but living peer does not fail them.
constexpr int waitMs = 5000;

// The name stands in the request line, the Host line and the Referer of the requests below, and
// standardConfig() gives the simulator the same one. It is not looked up: the clients connect to
// the loopback address by port.
const QByteArray gatewayHost = QByteArrayLiteral("gateway.test");
const QByteArray validLogin = QByteArrayLiteral("06641234567");
const QByteArray validPin = QByteArrayLiteral("geheim");
const QByteArray otherLogin = QByteArrayLiteral("06997654321");
// The accounts in standardConfig() hold the decoded password, so this login passes only if %40,
// %20 and %26 are turned back into "@", a blank and "&" before the comparison.
const QByteArray otherPinEncoded = QByteArrayLiteral("p%40ss%20w%26rd"); // "p@ss w&rd"

// Each header constant carries its own CRLF. The builders can then simply join them, and a test
// can take out or move a whole line without leaving half a line end behind.
const QByteArray acceptLine = QByteArrayLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n");
const QByteArray languageLine = QByteArrayLiteral("Accept-Language: de-at\r\n");
const QByteArray proxyLine = QByteArrayLiteral("Proxy-Connection: Keep-Alive\r\n");
const QByteArray agentLine =
    QByteArrayLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n");
// Built from gatewayHost at start-up, so it has to stay below it: within one source file such
// constants are initialized in the order they are written.
const QByteArray hostLine = "Host: " + gatewayHost + "\r\n";

// Login and password go in as they are given. The caller does the percent-encoding, which also
// lets a test put in a byte that ought to have been encoded.
QByteArray loginForm(const QByteArray& login, const QByteArray& pin)
{
    // The last escape is split between two literals. The compiler joins adjacent literals, so the
    // wire still has "..%2Flogin%2FsingleLogin.jsp"; an edit at the seam must keep "%" and "2F"
    // together.
    return "msisdn2=" + login + "&pin=" + pin + "&formDescr=http%3A%2F%2F" + gatewayHost +
           "%3A80%2Fde%2Fjsp%2Flogin%2FsingleLogin.jsp%240.3%2FloginForm%2FloginBut.x&req=Login.misc&form=..%"
           "2Flogin%2FsingleLogin.jsp&main=true&currItem=login";
}

// Content-Length is taken from the form it is given, so a test can alter the form and still send a
// request with a matching length. The CRLF after the form is not counted: a form of 200 bytes is
// announced as 200, and 202 bytes follow the blank line.
QByteArray loginRequestWithForm(const QByteArray& form)
{
    return "POST http://" + gatewayHost + "/aic HTTP/1.0\r\n" + acceptLine + "Referer: http://" +
           gatewayHost + "/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true&currItem=login\r\n" +
           languageLine + "Content-Type: application/x-www-form-urlencoded\r\n" + proxyLine + agentLine +
           hostLine + "Content-Length: " + QByteArray::number(form.size()) + "\r\nPragma: no-cache\r\n\r\n" +
           form + "\r\n";
}

QByteArray loginRequest(const QByteArray& login = validLogin, const QByteArray& pin = validPin)
{
    return loginRequestWithForm(loginForm(login, pin));
}

// The cookie goes out twice, as jsessionid in the query and in the Cookie line. A sessionId that
// is not null replaces the first of them, so the two can be made to differ; the test is isNull(),
// so an empty but non-null value is sent as empty.
QByteArray confirmRequest(const QByteArray& cookie, const QByteArray& login = validLogin,
                          const QByteArray& pin = validPin, const QByteArray& sessionId = QByteArray())
{
    // The query names two targets, "go" and "go_after_error". Decoded, they are the two Location
    // values the tests expect: the first after a good confirmation, the second, with
    // success=false, after a refused one.
    return "GET http://" + gatewayHost + "/aic?jsessionid=" + (sessionId.isNull() ? cookie : sessionId) +
           "&req=Login.singleLogin&go=http%3A%2F%2F" + gatewayHost +
           "%2Faic%3Freq%3DShared.misc%26form%3D..%2Fshared%2Fmain.jsp&go_after_error=http%3A%2F%2F" +
           gatewayHost +
           "%2Faic%3Freq%3DLogin.misc%26form%3D..%2Flogin%2FsingleLogin.jsp%26success%3Dfalse&natcode=0043&"
           "msisdn2=" +
           login + "&pin=" + pin + " HTTP/1.0\r\n" + acceptLine + languageLine + proxyLine + agentLine +
           hostLine + "Cookie: " + cookie + "\r\n\r\n";
}

// The message stands in the query and again in the Referer, after an empty "msg=". A
// refererMessage that is not null changes the second alone, which makes the two disagree. Both
// must come percent-encoded, since nothing is encoded here.
QByteArray sendRequest(const QByteArray& cookie, const QByteArray& message,
                       const QByteArray& refererMessage = QByteArray())
{
    // Fixed here and not passed in, so the tests that check an accepted SMS repeat these two
    // values in their expectations. A change here needs the same change there.
    const QByteArray precode = QByteArrayLiteral("0043650");
    const QByteArray recipient = QByteArrayLiteral("1234567");
    return "GET http://" + gatewayHost + "/aic?req=AicWebSMS.sendSMS&precode=" + precode +
           "&recipient=" + recipient + "&msg=" + message + " HTTP/1.0\r\n" + acceptLine + "Referer: http://" +
           gatewayHost + "/aic?precode=" + precode + "&recipient=" + recipient +
           "&msg=&msg=" + (refererMessage.isNull() ? message : refererMessage) +
           "&counter=155&formDescr=http%3A%2F%2F" + gatewayHost +
           "%3A80%2Fde%2Fjsp%2Fwebsms%2FcomposeSMS.jsp%240.1%2Fsms%2Fsubmitimage.x&req=AicWebSMS.misc&form=.."
           "%"
           "2Fwebsms%2FcomposeSMS.jsp&currComp=websms\r\n" +
           languageLine + proxyLine + agentLine + hostLine + "Cookie: " + cookie + "\r\n\r\n";
}

// Decodes to "Hallo Welt", CR, "50% mehr", CR. The %25 followed by %20 shows a decoder that runs
// twice or loses its place after a percent sign.
const QByteArray sampleMessage = QByteArrayLiteral("Hallo%20Welt%0D50%25%20mehr%0D");

// Works on its own copy, so one valid request can be the base of many altered ones. Only the first
// occurrence changes, which matters for text that stands in both the request line and the Referer.
// The assertion demands that the text is there: a row whose pattern no longer occurred would not
// test what its name says.
QByteArray replaceFirst(QByteArray text, const QByteArray& before, const QByteArray& after)
{
    const qsizetype at = text.indexOf(before);
    Q_ASSERT(at >= 0);
    return text.replace(at, before.size(), after);
}

// What follows the first `name` in a reply, up to `terminator`; empty when the name is not there.
QByteArray valueAfter(const QByteArray& reply, const QByteArray& name, char terminator)
{
    const qsizetype at = reply.indexOf(name);
    if (at < 0)
        return QByteArray();
    // For "result=0&count=1" and the name "result=", the start lies 7 bytes after the match and
    // the terminator one byte further on, so the value is "0".
    const qsizetype start = at + name.size();
    return reply.mid(start, reply.indexOf(terminator, start) - start);
}

// The cookie of the reply's "Set-cookie: " line; empty when there is none.
QByteArray cookieOf(const QByteArray& reply)
{
    // The CRLF in front ties the match to the beginning of a header line, and the value stops at
    // the semicolon before the path.
    return valueAfter(reply, QByteArrayLiteral("\r\nSet-cookie: "), ';');
}

// The tests meet three values: "0" for an accepted SMS, "1" when the simulator is told to refuse
// the send, and "2" when the cookie belongs to no confirmed session. A reply without a result
// gives an empty value, which equals none of them.
QByteArray resultOf(const QByteArray& reply)
{
    return valueAfter(reply, QByteArrayLiteral("result="), '&');
}

// The base for the fault tests: they take this, change a few fields and hand the whole over with
// setConfig(). Fields not set here keep the defaults of GatewaySim::Config. Passwords are stored
// decoded, unlike in the request builders.
GatewaySim::Config standardConfig()
{
    GatewaySim::Config config;
    config.host = gatewayHost;
    config.accounts = {{validLogin, validPin}, {otherLogin, QByteArrayLiteral("p@ss w&rd")}};
    return config;
}

} // namespace

// One connection of a plain QTcpSocket: sends the bytes it is given, keeps every piece that arrives.
class RawClient : public QObject
{
    Q_OBJECT
public:
    // The connections to the signals are made before connectToHost(), so no state change or early
    // data can pass unseen.
    explicit RawClient(quint16 port)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, &RawClient::takeData);
        connect(&m_socket, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) { m_errors.append(error); });
        // What is still in the socket's buffer is taken before ended() is emitted, so whoever
        // waited for the end finds the whole reply in received(). A connect that fails also leads
        // to the unconnected state and so to ended(), with an entry in the error list.
        connect(&m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState) {
                takeData();
                emit ended();
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // Waits for the connection if it is not there yet. A true result means that the socket has
    // taken the request into its buffer; the bytes leave when the event loop runs next, so a
    // caller can still set up a spy after this call and miss nothing.
    [[nodiscard]] bool send(const QByteArray& request)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            QSignalSpy connected(&m_socket, &QTcpSocket::connected);
            if (!connected.wait(waitMs))
                return false;
        }
        return m_socket.write(request) == request.size();
    }

    // The state is looked at first because the end may already have come: ended() would then not
    // be emitted again, and the wait would run out although all is well. The time limit covers the
    // entire rest of the reply, not one piece of it.
    [[nodiscard]] bool waitForEnd(int timeoutMs = waitMs)
    {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        QSignalSpy endSpy(this, &RawClient::ended);
        return endSpy.wait(timeoutMs);
    }

    QByteArray received() const { return m_pieces.join(); }
    // Counted along as data arrives. A test that polls while megabytes stream in can ask this
    // instead of received(), which joins all pieces anew on each call.
    qint64 receivedSize() const { return m_receivedSize; }
    // One entry for each read that found data. TCP keeps no message boundaries, so several writes
    // of the simulator may come as one piece and the count is no measure of the writes.
    const QList<QByteArray>& pieces() const { return m_pieces; }
    const QList<QAbstractSocket::SocketError>& errors() const { return m_errors; }
    QTcpSocket& socket() { return m_socket; }

signals:
    void dataArrived();
    void ended();

private:
    void takeData()
    {
        // Called for new data and once more at the end of the connection, when there may be
        // nothing left. The check for empty data keeps that last call from adding an empty piece
        // or emitting dataArrived().
        const QByteArray data = m_socket.readAll();
        if (data.isEmpty())
            return;
        m_pieces.append(data);
        m_receivedSize += data.size();
        emit dataArrived();
    }

    QTcpSocket m_socket;
    QList<QByteArray> m_pieces;
    qint64 m_receivedSize = 0;
    QList<QAbstractSocket::SocketError> m_errors;
};

// How a connection ended, seen below Qt, which reports a reset and an orderly close alike.
struct StreamEnd
{
    QByteArray received;
    // At most one of these two is set. Both stay false when readToStreamEnd() fails or runs into
    // its time limit.
    bool closed = false; // FIN
    bool reset = false;  // RST
};

// Connects a plain socket (on loopback the kernel completes the connect from the listen queue), sends the
// request and reads with a notifier until the stream ends.
[[nodiscard]] bool readToStreamEnd(quint16 port, const QByteArray& request, StreamEnd* end)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Declared before the notifier and therefore run after the notifier is destroyed, on each way
    // out: the descriptor is not closed while the notifier still watches it.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // A request is small enough for the socket's buffer, so this blocking call need not wait for
    // the simulator to read. MSG_NOSIGNAL turns a connection that is already gone into an error
    // result instead of a SIGPIPE that would end the test program.
    if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size())
        return false;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    for (;;) {
        char buffer[65536];
        // The socket itself is blocking; MSG_DONTWAIT makes this one call return at once. That
        // matters because the simulator under test runs in this same thread: a blocking read would
        // keep it from ever sending the answer.
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            end->received.append(buffer, count);
            continue;
        }
        if (count == 0) {
            end->closed = true;
            return true;
        }
        if (errno == ECONNRESET) {
            end->reset = true;
            return true;
        }
        // "Nothing there yet" is the one error that leads to another round. Anything else except
        // the reset handled above is a failure of the helper, not an end of the stream.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The notifier fires for as long as the socket is readable, so data that arrives between
        // the read above and this wait is still reported. The wait also runs the event loop in
        // which the simulator answers.
        QSignalSpy readable(&notifier, &QSocketNotifier::activated);
        if (!readable.wait(waitMs))
            return false;
    }
}

// kovasim-gateway-sim --control-port 0, a process of the test's own, and the address it names.
class ControlProgram
{
public:
    // Waiting after the kill collects the process, so it does not outlive the test and QProcess is
    // not destroyed with a running child. It runs also when a check returns from the test early.
    ~ControlProgram()
    {
        m_program.kill();
        m_program.waitForFinished(waitMs);
    }

    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // number is then known only from the line the program writes to its standard error, which is
    // read here until it is complete.
    [[nodiscard]] bool start()
    {
        m_program.start(QStringLiteral(KOVASIM_GATEWAY_SIM_PATH),
                        {QStringLiteral("--control-port"), QStringLiteral("0")});
        if (!m_program.waitForStarted(waitMs))
            return false;
        const QRegularExpression line(
            QStringLiteral("^kovasim-gateway-sim control on (127\\.0\\.0\\.1):(\\d+)\n"));
        // waitForReadyRead() answers for the current read channel alone, which is standard output
        // unless changed. The line waited for comes on standard error.
        m_program.setReadChannel(QProcess::StandardError);
        QByteArray log;
        for (;;) {
            const QRegularExpressionMatch match = line.match(QString::fromLatin1(log));
            if (match.hasMatch()) {
                m_address = match.captured(1) + QLatin1Char(':') + match.captured(2);
                m_port = static_cast<quint16>(match.captured(2).toUInt());
                return m_port != 0;
            }
            if (!m_program.waitForReadyRead(waitMs))
                return false;
            log += m_program.readAllStandardError();
        }
    }

    QString address() const { return m_address; }
    quint16 port() const { return m_port; }

private:
    QProcess m_program;
    QString m_address;
    quint16 m_port = 0;
};

// A control connection of the test's own in plain lines, so the wire itself is what is checked.
class ControlClient
{
public:
    // Merely starts connecting; the first send() or next() completes it. This class uses the
    // blocking calls of the socket throughout and needs no event loop, which works because the
    // simulator is another process.
    explicit ControlClient(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

    [[nodiscard]] bool send(const QByteArray& line)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState && !m_socket.waitForConnected(waitMs))
            return false;
        // write() puts the line into the buffer; waitForBytesWritten() gets it onto the wire,
        // since no event loop is running that would do it.
        return m_socket.write(line) == line.size() && m_socket.waitForBytesWritten(waitMs);
    }

    // The next event, its name on the wire beside it.
    [[nodiscard]] bool next(kovasim::sim::ControlEvent* event, QString* name = nullptr)
    {
        // One read can bring part of a line or several lines. The loop waits for a complete one
        // and leaves what follows in the socket for the next call, so events are taken one at a
        // time and in order.
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(waitMs))
                return false;
        }
        const QByteArray line = m_socket.readLine();
        const kovasim::sim::DecodedEvent decoded = kovasim::sim::decodeEvent(line);
        if (!decoded.problem.isEmpty()) {
            qWarning("no event: %s in %s", qPrintable(decoded.problem), line.constData());
            return false;
        }
        *event = decoded.event;
        // The name is read from the JSON itself and not from the decoded kind, so an encoder and a
        // decoder that agree on a wrong name would still be noticed.
        if (name)
            *name = QJsonDocument::fromJson(line).object().value(QLatin1String("event")).toString();
        return true;
    }

    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

// One whole exchange with a simulator on `port`.
[[nodiscard]] bool roundTrip(quint16 port, const QByteArray& request, QByteArray* reply)
{
    // A connection that closes without sending anything is a success with an empty reply; that is
    // how a rejected request looks. The reply is written to only on success.
    RawClient client(port);
    if (!client.send(request) || !client.waitForEnd())
        return false;
    *reply = client.received();
    return true;
}

// The same without the event loop: whatever the log shows afterwards was in this process before the reply.
[[nodiscard]] bool blockingRoundTrip(quint16 port, const QByteArray& request, QByteArray* reply)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // write() only fills the buffer. waitForDisconnected() then sends the request and collects the
    // reply until the other side closes, all within this call. It needs a simulator in another
    // process: one in this thread could not run meanwhile.
    if (!socket.waitForConnected(waitMs) || socket.write(request) != request.size() ||
        !socket.waitForDisconnected(waitMs))
        return false;
    *reply = socket.readAll();
    return true;
}

// The id comes back in the ack and ties it to its command. The tests number from 1, because 0 is
// what an ack carries when the line had no usable id.
kovasim::sim::ControlCommand setConfigCommand(qint64 id, const GatewaySim::Config& config)
{
    kovasim::sim::ControlCommand command;
    command.kind = kovasim::sim::ControlCommand::Kind::SetConfig;
    command.id = id;
    command.config = config;
    return command;
}

// Most tests here talk to a simulator in their own thread, so each wait for a reply has to run the
// event loop. The tests of the command-line program and of the control connection start a second
// process; the simulator made by init() stands idle beside them.
class TestGatewaySim : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this pair around each test function and, where there is a data table, around
    // each row. Rows therefore share no sessions, log or faults.
    void init();
    void cleanup();

    void fullSessionDeliversDecodedSms_data();
    void fullSessionDeliversDecodedSms();
    void loginNeedsAKnownAccount_data();
    void loginNeedsAKnownAccount();
    void eachLoginGetsAFreshCookie();
    void malformedRequestsAreRejected_data();
    void malformedRequestsAreRejected();
    void confirmationMustMatchItsLogin_data();
    void confirmationMustMatchItsLogin();
    void sendNeedsAConfirmedSession_data();
    void sendNeedsAConfirmedSession();
    void decisionFaults_data();
    void decisionFaults();
    void piecesArriveApart();
    void answerDelayHoldsBackEveryReply();
    void connectionEnds_data();
    void connectionEnds();
    void neverAnswerStaysSilentUntilTheClientGoes();
    void keepOpenStopsAfterTheResultValue();
    void endlessFillerFollowsWhatTheClientDecidesOn_data();
    void endlessFillerFollowsWhatTheClientDecidesOn();
    void oversizedReplyBuriesTheDecisiveLine_data();
    void oversizedReplyBuriesTheDecisiveLine();
    void garbageIsFixedAndMeaningless();
    void clearLogForgetsRequestsButNotSessions();
    void programPrintsAcceptedSmsAsJson();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
    void controlMessagesKeepEveryFieldAndByte();
    void controlEventsArriveInOrder();
    void controlAnswersEveryBadCommand_data();
    void controlAnswersEveryBadCommand();
    void remoteSimulatorAppliesEachCallBeforeItReturns();

private:
    // One request on a connection of its own, read until the simulator closes. It suits replies
    // that end; tests of faults that hold the connection open use a RawClient directly.
    [[nodiscard]] bool exchange(const QByteArray& request, QByteArray* reply);
    [[nodiscard]] bool openSession(bool confirm, QByteArray* cookie);

    GatewaySim* m_sim = nullptr;
    // Counts malformed requests, which get no reply at all. That is different from a refusal,
    // where a well-formed request gets a reply that says no; tests of refusals expect this count
    // to stay 0.
    QSignalSpy* m_rejected = nullptr;
};

void TestGatewaySim::init()
{
    // A new simulator for each row, configured before it listens, so that no connection can meet
    // an unconfigured one. The spy is made last but before any request, and thus also counts those
    // of openSession().
    m_sim = new GatewaySim(this);
    m_sim->setConfig(standardConfig());
    QVERIFY(m_sim->listen());
    QVERIFY(m_sim->port() != 0);
    m_rejected = new QSignalSpy(m_sim, &GatewaySim::requestRejected);
}

void TestGatewaySim::cleanup()
{
    // The simulator is deleted here and not left to its parent, which would keep one listening for
    // each row until the whole test object goes.
    delete m_rejected;
    m_rejected = nullptr;
    delete m_sim;
    m_sim = nullptr;
}

bool TestGatewaySim::exchange(const QByteArray& request, QByteArray* reply)
{
    RawClient client(m_sim->port());
    if (!client.send(request) || !client.waitForEnd())
        return false;
    *reply = client.received();
    return true;
}

// Logs in and, if asked, confirms. Both need an unfaulted simulator, so tests of faults call this
// before they set theirs. It leaves one or two requests and connections in the log. The
// confirmation's reply is not judged here: a failed one shows when a later send gives "2".
bool TestGatewaySim::openSession(bool confirm, QByteArray* cookie)
{
    QByteArray reply;
    if (!exchange(loginRequest(), &reply))
        return false;
    *cookie = cookieOf(reply);
    if (cookie->isEmpty())
        return false;
    return !confirm || exchange(confirmRequest(*cookie), &reply);
}

void TestGatewaySim::fullSessionDeliversDecodedSms_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("encoded");
    // The text after two steps: percent escapes become bytes, and the bytes are read as
    // Windows-1252. For example, %80 is the byte 0x80 and so the euro sign, and %84 and %93 are
    // the quotation marks around the x.
    QTest::addColumn<QString>("text");

    QTest::newRow("blank, percent sign, line ends") << sampleMessage << QStringLiteral("Hallo Welt\r50% mehr\r");
    QTest::newRow("umlauts") << QByteArrayLiteral("Gr%FC%DFe%0D") << QStringLiteral("Grüße\r");
    QTest::newRow("Windows-1252 punctuation") << QByteArrayLiteral("%80%205%20%84x%93%0D") << QStringLiteral("€ 5 „x“\r");
    // Windows-1252 assigns no character to these five bytes. They are expected to come through as
    // the code points of the same number, neither dropped nor replaced by a question mark.
    QTest::newRow("unassigned Windows-1252 bytes") << QByteArrayLiteral("%81%8D%8F%90%9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
    // If the query were decoded before it is split, the "&" and "=" in this message would cut it
    // into further parameters.
    QTest::newRow("query characters encoded") << QByteArrayLiteral("a%26b%3Dc%2Bd%3F%23") << QStringLiteral("a&b=c+d?#");
    QTest::newRow("lower-case escapes") << QByteArrayLiteral("%c4%e4") << QStringLiteral("Ää");
    QTest::newRow("empty message") << QByteArray("") << QString();
    // clang-format on
}

// The path of a working client: log in, confirm, send, each on its own connection and tied
// together by the cookie alone. The test checks the replies and also what the simulator tells its
// user through signals, log and JSON.
void TestGatewaySim::fullSessionDeliversDecodedSms()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QString, text);
    QSignalSpy accepted(m_sim, &GatewaySim::smsAccepted);
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);
    QSignalSpy received(m_sim, &GatewaySim::requestReceived);

    QByteArray loginReply;
    QVERIFY(exchange(loginRequest(), &loginReply));
    QVERIFY2(loginReply.startsWith("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nSet-cookie: "),
             loginReply.constData());
    QVERIFY(loginReply.contains("; Path=/\r\n\r\n<html>"));
    const QByteArray cookie = cookieOf(loginReply);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9]+$")).match(QString::fromLatin1(cookie)).hasMatch(),
        cookie.constData());

    QByteArray confirmReply;
    QVERIFY(exchange(confirmRequest(cookie), &confirmReply));
    // Compared as a whole: the redirect ends with its blank line and has no body. Its target is
    // the decoded "go" parameter of the request.
    QCOMPARE(confirmReply, "HTTP/1.0 302 Moved Temporarily\r\nLocation: http://" + gatewayHost +
                               "/aic?req=Shared.misc&form=../shared/main.jsp\r\n\r\n");

    QByteArray sendReply;
    QVERIFY(exchange(sendRequest(cookie, encoded), &sendReply));
    QVERIFY2(sendReply.startsWith("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"),
             sendReply.constData());
    QVERIFY(sendReply.contains("result=0&"));

    QCOMPARE(accepted.count(), 1);
    // The SMS is reported by the signal and kept in messages(); both must hold the same decoded
    // text.
    const auto sms = accepted.at(0).at(0).value<GatewaySim::Sms>();
    QCOMPARE(sms.login, validLogin);
    QCOMPARE(sms.precode, QByteArray("0043650"));
    QCOMPARE(sms.recipient, QByteArray("1234567"));
    QCOMPARE(sms.text, text);
    QCOMPARE(m_sim->messages().size(), 1);
    QCOMPARE(m_sim->messages().at(0).text, text);

    const QJsonObject json = QJsonDocument::fromJson(GatewaySim::toJsonLine(sms)).object();
    QCOMPARE(json.value(QLatin1String("from")).toString(), QString::fromLatin1(validLogin));
    QCOMPARE(json.value(QLatin1String("text")).toString(), text);
    QVERIFY(GatewaySim::toJsonLine(sms).endsWith("}\n"));
    // The texts of most rows contain a CR. In JSON it has to be escaped, so that the one raw line
    // end is the one closing the line and a reader can split the output by lines.
    QCOMPARE(GatewaySim::toJsonLine(sms).count('\n'), 1);

    // The log holds the requests byte for byte and in order of arrival, including headers and line
    // ends.
    QCOMPARE(m_sim->requests(),
             QList<QByteArray>({loginRequest(), confirmRequest(cookie), sendRequest(cookie, encoded)}));
    QCOMPARE(received.count(), 3);
    QCOMPARE(received.at(2).at(0).value<GatewaySim::Exchange>(), GatewaySim::Exchange::Send);
    QCOMPARE(m_sim->connectionCount(), 3);
    // The client may see the end of the connection before the simulator reports the reply as
    // finished, so this count is waited for. The counts above belong to events that come before
    // the reply is sent.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, waitMs);
    QCOMPARE(m_rejected->count(), 0);
}

void TestGatewaySim::loginNeedsAKnownAccount_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("login");
    // In the form it has on the wire, percent-encoded where needed.
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<bool>("cookieExpected");

    QTest::newRow("known account") << validLogin << validPin << true;
    QTest::newRow("encoded password of the second account") << otherLogin << otherPinEncoded << true;
    QTest::newRow("wrong password") << validLogin << QByteArrayLiteral("falsch") << false;
    QTest::newRow("password in other case") << validLogin << QByteArrayLiteral("GEHEIM") << false;
    // The password is a valid one, but of the other account: login and password have to match as a
    // pair.
    QTest::newRow("password of the other account") << validLogin << otherPinEncoded << false;
    QTest::newRow("unknown login") << QByteArrayLiteral("06640000000") << validPin << false;
    QTest::newRow("empty login and password") << QByteArray("") << QByteArray("") << false;
    // clang-format on
}

void TestGatewaySim::loginNeedsAKnownAccount()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, pin);
    QFETCH(bool, cookieExpected);
    QSignalSpy refused(m_sim, &GatewaySim::requestRefused);

    QByteArray reply;
    QVERIFY(exchange(loginRequest(login, pin), &reply));
    QVERIFY2(reply.startsWith("HTTP/1.0 200 OK\r\n"), reply.constData());
    // A refused login has the same status line as a good one, 200. The missing cookie is what
    // tells the client.
    QCOMPARE(reply.contains("Set-cookie: "), cookieExpected);
    QCOMPARE(refused.count(), cookieExpected ? 0 : 1);
    QCOMPARE(m_rejected->count(), 0);
}

// Two logins with the same account must not share a cookie, or confirming one session would also
// confirm the other.
void TestGatewaySim::eachLoginGetsAFreshCookie()
{
    QByteArray first;
    QByteArray second;
    QVERIFY(openSession(false, &first));
    QVERIFY(openSession(false, &second));
    QVERIFY(first != second);
}

// Each row takes a request that would be accepted and makes one departure from it, so a row that
// is not rejected points to one missing check. The placeholder is needed because this table is
// filled before any session exists.
void TestGatewaySim::malformedRequestsAreRejected_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("request"); // "{cookie}" stands for a confirmed session's cookie

    const QByteArray login = loginRequest();
    const QByteArray confirm = confirmRequest(QByteArrayLiteral("{cookie}"));
    const QByteArray send = sendRequest(QByteArrayLiteral("{cookie}"), sampleMessage);
    // The line without its CRLF, to be used as the text to replace. It is computed from the same
    // form as in the login request, so it is found there whatever the length is.
    const QByteArray lengthLine =
        "Content-Length: " + QByteArray::number(loginForm(validLogin, validPin).size());

    QTest::newRow("bare LF after the request line") << replaceFirst(login, "HTTP/1.0\r\n", "HTTP/1.0\n");
    QTest::newRow("bare LF in a header line") << replaceFirst(confirm, "de-at\r\n", "de-at\n");
    QTest::newRow("bare CR in a header line") << replaceFirst(send, "Keep-Alive\r\n", "Keep-Alive\r");
    QTest::newRow("header block ends in LF LF") << replaceFirst(send, "\r\n\r\n", "\n\n");
    // One too many would take the CR behind the form into the form; one too few, in the next row,
    // would leave the form's last byte in front of that CR.
    QTest::newRow("Content-Length one too many") << replaceFirst(login, lengthLine, "Content-Length: " + QByteArray::number(loginForm(validLogin, validPin).size() + 1));
    QTest::newRow("Content-Length one too few") << replaceFirst(login, lengthLine, "Content-Length: " + QByteArray::number(loginForm(validLogin, validPin).size() - 1));
    QTest::newRow("Content-Length with a leading zero") << replaceFirst(login, lengthLine, "Content-Length: 0" + QByteArray::number(loginForm(validLogin, validPin).size()));
    QTest::newRow("form data followed by LF only") << login.left(login.size() - 2) + "\n";
    QTest::newRow("bytes after the form data") << login + "x";
    QTest::newRow("Content-Length name in lower case") << replaceFirst(login, "Content-Length", "Content-length");
    QTest::newRow("login without Pragma line") << replaceFirst(login, "Pragma: no-cache\r\n", "");
    QTest::newRow("login headers out of order") << replaceFirst(replaceFirst(login, languageLine, ""), "Pragma: no-cache\r\n", "Pragma: no-cache\r\n" + languageLine);
    QTest::newRow("send without Host line") << replaceFirst(send, hostLine, "");
    QTest::newRow("send with an extra header line") << replaceFirst(send, hostLine, hostLine + "Connection: close\r\n");
    QTest::newRow("Host line names another host") << replaceFirst(confirm, hostLine, "Host: example.org\r\n");
    // The search text begins with "GET", so the request line changes while the Host line and the
    // Referer keep the right name. The row above is the reverse case.
    QTest::newRow("request line names another host") << replaceFirst(send, "GET http://" + gatewayHost, QByteArrayLiteral("GET http://example.org"));
    QTest::newRow("HTTP/1.1") << replaceFirst(login, "HTTP/1.0", "HTTP/1.1");
    QTest::newRow("login by GET") << replaceFirst(login, "POST ", "GET ");
    QTest::newRow("unknown page") << replaceFirst(send, "req=AicWebSMS.sendSMS", "req=AicWebSMS.readSMS");
    // The altered form goes through loginRequestWithForm() and not into a finished request, so its
    // Content-Length is right and cannot be the cause of the rejection.
    QTest::newRow("form keys out of order") << loginRequestWithForm(replaceFirst(loginForm(validLogin, validPin), "msisdn2=" + validLogin + "&pin=" + validPin, "pin=" + validPin + "&msisdn2=" + validLogin));
    QTest::newRow("form with another formDescr") << loginRequestWithForm(replaceFirst(loginForm(validLogin, validPin), "loginBut.x", "loginBtn.x"));
    QTest::newRow("confirmation with another natcode") << replaceFirst(confirm, "natcode=0043", "natcode=0049");
    // The three rows from here cover a digit that is not hexadecimal, an escape with one digit,
    // and an escape with none before the value ends.
    QTest::newRow("bad percent escape in the message") << sendRequest("{cookie}", "Hallo%G0Welt");
    QTest::newRow("percent escape cut short") << sendRequest("{cookie}", "Hallo%4");
    QTest::newRow("percent sign at the end") << sendRequest("{cookie}", "Hallo%");
    QTest::newRow("unencoded blank in the message") << sendRequest("{cookie}", "Hallo Welt");
    QTest::newRow("unencoded ampersand in the message") << sendRequest("{cookie}", "a&b");
    QTest::newRow("unencoded plus in the message") << sendRequest("{cookie}", "a+b");
    // Decoded leniently, this is exactly the stored password "p@ss w&rd", so a simulator that let
    // the raw "@" pass would grant the login. The row shows that the encoding itself is checked.
    QTest::newRow("unencoded byte in the password") << loginRequest(otherLogin, "p@ss%20w%26rd");
    QTest::newRow("Referer names another message") << sendRequest("{cookie}", sampleMessage, "Hallo%20Welt%0D");
    QTest::newRow("bytes after the header block of a GET") << send + "x";
    // clang-format on
}

void TestGatewaySim::malformedRequestsAreRejected()
{
    QFETCH(QByteArray, request);
    QByteArray cookie;
    // A confirmed session is opened even for the login rows, so that the cookie, account and
    // confirmation of the other rows are all in order and their form alone can be at fault.
    QVERIFY(openSession(true, &cookie));
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);

    QByteArray reply;
    // Replaces all occurrences, which the confirmation needs since it carries the cookie twice.
    // Requests without the placeholder stay as they are.
    QVERIFY(exchange(request.replace("{cookie}", cookie), &reply));
    QCOMPARE(reply, QByteArray());
    // Exactly one: the two requests that opened the session passed the same checks without being
    // rejected.
    QCOMPARE(m_rejected->count(), 1);
    QVERIFY(!m_rejected->at(0).at(0).toString().isEmpty());
    QVERIFY(m_sim->messages().isEmpty());
    // The end of the exchange is reported for a rejected request too, although no reply was sent.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
}

void TestGatewaySim::confirmationMustMatchItsLogin_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QByteArray>("sessionId"); // null: the cookie
    QTest::addColumn<QByteArray>("cookie");    // null: the one the login gave

    QTest::newRow("another password") << validLogin << QByteArrayLiteral("falsch") << QByteArray() << QByteArray();
    QTest::newRow("another login") << otherLogin << validPin << QByteArray() << QByteArray();
    // Login, password and cookie are all right here; the query's session id alone is different.
    QTest::newRow("jsessionid differs from the cookie") << validLogin << validPin << QByteArrayLiteral("KSIM0") << QByteArray();
    QTest::newRow("unknown cookie") << validLogin << validPin << QByteArray() << QByteArrayLiteral("KSIM0");
    // Empty but not null, so the test sends it instead of falling back to the issued cookie. The
    // same distinction makes the session id follow the cookie in this row and the one above.
    QTest::newRow("empty cookie") << validLogin << validPin << QByteArray() << QByteArray("");
    // clang-format on
}

void TestGatewaySim::confirmationMustMatchItsLogin()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, pin);
    QFETCH(QByteArray, sessionId);
    QFETCH(QByteArray, cookie);
    QByteArray issued;
    QVERIFY(openSession(false, &issued));
    if (cookie.isNull())
        cookie = issued;
    // Made after the login and compared before the send below, so it counts the confirmation
    // alone. The send to the unconfirmed session is a refusal of its own.
    QSignalSpy refused(m_sim, &GatewaySim::requestRefused);

    QByteArray reply;
    QVERIFY(exchange(confirmRequest(cookie, login, pin, sessionId), &reply));
    // A refused confirmation is a redirect like a good one, with the same status. Only the target,
    // the decoded "go_after_error", tells them apart.
    QCOMPARE(reply, "HTTP/1.0 302 Moved Temporarily\r\nLocation: http://" + gatewayHost +
                        "/aic?req=Login.misc&form=../login/singleLogin.jsp&success=false\r\n\r\n");
    QCOMPARE(refused.count(), 1);

    // The issued session stays unconfirmed.
    QVERIFY(exchange(sendRequest(issued, sampleMessage), &reply));
    QCOMPARE(resultOf(reply), QByteArray("2"));
    QCOMPARE(m_rejected->count(), 0);
}

void TestGatewaySim::sendNeedsAConfirmedSession_data()
{
    // clang-format off
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QByteArray>("cookie"); // null: the one the login gave

    QTest::newRow("send before confirmation") << false << QByteArray();
    // In this row and the next there is a confirmed session, just not the one named: a simulator
    // that merely asked whether any session is confirmed would let the message through.
    QTest::newRow("unknown cookie") << true << QByteArrayLiteral("KSIM999ABCDEF");
    QTest::newRow("empty cookie") << true << QByteArray("");
    // clang-format on
}

void TestGatewaySim::sendNeedsAConfirmedSession()
{
    QFETCH(bool, confirm);
    QFETCH(QByteArray, cookie);
    QByteArray issued;
    QVERIFY(openSession(confirm, &issued));
    QSignalSpy refused(m_sim, &GatewaySim::requestRefused);

    QByteArray reply;
    QVERIFY(exchange(sendRequest(cookie.isNull() ? issued : cookie, sampleMessage), &reply));
    QVERIFY2(reply.startsWith("HTTP/1.0 200 OK\r\n"), reply.constData());
    // The refusal stands in the page, not in the status line, which is 200 here as for an accepted
    // message.
    QCOMPARE(resultOf(reply), QByteArray("2"));
    QCOMPARE(refused.count(), 1);
    QVERIFY(m_sim->messages().isEmpty());
    QCOMPARE(m_rejected->count(), 0);
}

void TestGatewaySim::decisionFaults_data()
{
    // clang-format off
    using Fault = GatewaySim::Fault;
    using Exchange = GatewaySim::Exchange;
    // The first value is turned into a flag set explicitly, so that the "|" operators combine
    // flags and not plain enumerators.
    const GatewaySim::Exchanges all =
        GatewaySim::Exchanges(Exchange::Login) | Exchange::Confirm | Exchange::Send;
    QTest::addColumn<GatewaySim::Fault>("fault");
    QTest::addColumn<GatewaySim::Exchanges>("faultOn");
    QTest::addColumn<bool>("cookieExpected");
    // The value in the reply to the send, which shows the combined effect of all three exchanges.
    // Without a cookie, the confirmation and the send go out with an empty one, and the result is
    // "2".
    QTest::addColumn<QByteArray>("result");

    QTest::newRow("none") << Fault::None << all << true << QByteArray("0");
    QTest::newRow("refuse-login") << Fault::RefuseLogin << all << false << QByteArray("2");
    QTest::newRow("no-cookie") << Fault::NoCookie << all << false << QByteArray("2");
    QTest::newRow("refuse-send") << Fault::RefuseSend << all << true << QByteArray("1");
    // The fault is set but limited to an exchange where it has nothing to refuse, so the session
    // runs through as if there were none. The next row is the same with the roles exchanged.
    QTest::newRow("refuse-login, on send only") << Fault::RefuseLogin << GatewaySim::Exchanges(Exchange::Send) << true << QByteArray("0");
    QTest::newRow("refuse-send, on login only") << Fault::RefuseSend << GatewaySim::Exchanges(Exchange::Login) << true << QByteArray("0");
    QTest::newRow("close-without-data, on login only") << Fault::CloseWithoutData << GatewaySim::Exchanges(Exchange::Login) << false << QByteArray("2");
    // The client sees no answer to its confirmation, yet the send gives "0": the simulator has
    // confirmed the session and lost the reply alone.
    QTest::newRow("close-without-data, on confirm only") << Fault::CloseWithoutData << GatewaySim::Exchanges(Exchange::Confirm) << true << QByteArray("0");
    // clang-format on
}

void TestGatewaySim::decisionFaults()
{
    QFETCH(GatewaySim::Fault, fault);
    QFETCH(GatewaySim::Exchanges, faultOn);
    QFETCH(bool, cookieExpected);
    QFETCH(QByteArray, result);
    GatewaySim::Config config = standardConfig();
    config.fault = fault;
    config.faultOn = faultOn;
    m_sim->setConfig(config);

    QByteArray reply;
    QVERIFY(exchange(loginRequest(), &reply));
    const QByteArray cookie = cookieOf(reply);
    QCOMPARE(!cookie.isEmpty(), cookieExpected);
    // The reply is not looked at. It may be empty or a refusal, depending on the fault, and its
    // effect shows in the result of the send.
    QVERIFY(exchange(confirmRequest(cookie), &reply));
    QVERIFY(exchange(sendRequest(cookie, sampleMessage), &reply));
    QCOMPARE(resultOf(reply), result);
    QCOMPARE(m_sim->messages().size(), result == "0" ? 1 : 0);
    // Faults change the replies, not the checks: even the requests with an empty cookie are
    // well-formed.
    QCOMPARE(m_rejected->count(), 0);
}

void TestGatewaySim::piecesArriveApart()
{
    GatewaySim::Config config = standardConfig();
    config.fault = GatewaySim::Fault::Pieces;
    config.faultOn = GatewaySim::Exchange::Login;
    // A reply of 400 bytes would go out in 25 pieces with 24 pauses of 10 ms, 240 ms in all.
    config.pieceSize = 16;
    config.pieceDelayMs = 10;
    m_sim->setConfig(config);
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);

    RawClient client(m_sim->port());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.send(loginRequest()));
    QVERIFY(client.waitForEnd());
    const QByteArray reply = client.received();
    QVERIFY2(reply.startsWith("HTTP/1.0 200 OK\r\n"), reply.constData());
    // The closing tag and the cookie show that splitting neither lost the end of the reply nor
    // damaged a header line that lies across two pieces.
    QVERIFY(reply.endsWith("</html>\r\n"));
    QVERIFY(!cookieOf(reply).isEmpty());
    // Loose bounds: a busy machine may merge pieces, but never deliver them faster than they are sent.
    const qsizetype pieceCount = (reply.size() + config.pieceSize - 1) / config.pieceSize;
    QVERIFY2(client.pieces().size() >= 3, QByteArray::number(client.pieces().size()).constData());
    // The piece count is rounded up, and there is one pause fewer than there are pieces. Half the
    // nominal time is demanded: for 400 bytes in pieces of 16, at least 120 ms.
    QVERIFY(clock.elapsed() >= (pieceCount - 1) * config.pieceDelayMs / 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
}

void TestGatewaySim::answerDelayHoldsBackEveryReply()
{
    GatewaySim::Config config = standardConfig();
    config.answerDelayMs = 150;
    m_sim->setConfig(config);

    QElapsedTimer clock;
    QByteArray reply;
    QList<qint64> waits;
    clock.start();
    QVERIFY(exchange(loginRequest(), &reply));
    // restart() returns the time since the last start and begins anew, so each of the three
    // exchanges is measured by itself and a single long one cannot make up for two without delay.
    waits << clock.restart();
    const QByteArray cookie = cookieOf(reply);
    QVERIFY(!cookie.isEmpty());
    QVERIFY(exchange(confirmRequest(cookie), &reply));
    waits << clock.restart();
    QVERIFY(exchange(sendRequest(cookie, sampleMessage), &reply));
    waits << clock.restart();
    QCOMPARE(resultOf(reply), QByteArray("0"));
    for (const qint64 wait : waits)
        QVERIFY2(wait >= config.answerDelayMs, QByteArray::number(wait).constData());
}

void TestGatewaySim::connectionEnds_data()
{
    // clang-format off
    using Fault = GatewaySim::Fault;
    QTest::addColumn<GatewaySim::Fault>("fault");
    // Null and empty mean different things here: null accepts any reply that is complete, while
    // empty demands that not one byte came.
    QTest::addColumn<QByteArray>("expected"); // null: a whole reply
    QTest::addColumn<bool>("reset");

    QTest::newRow("whole reply, then FIN") << Fault::None << QByteArray() << false;
    // The expected text is exactly the first 10 bytes of "HTTP/1.0 200 OK", in line with the limit
    // the test sets.
    QTest::newRow("reset-after 10 bytes") << Fault::ResetAfter << QByteArray("HTTP/1.0 2") << true;
    QTest::newRow("close-without-data") << Fault::CloseWithoutData << QByteArray("") << false;
    // clang-format on
}

// The same exchange is run twice: first on a plain socket, which can tell FIN from RST, then
// through QTcpSocket, to record what a client built on Qt gets to see of it.
void TestGatewaySim::connectionEnds()
{
    QFETCH(GatewaySim::Fault, fault);
    QFETCH(QByteArray, expected);
    QFETCH(bool, reset);
    GatewaySim::Config config = standardConfig();
    config.fault = fault;
    // Set for all rows, though it has an effect only together with the ResetAfter fault; the first
    // row still gets its whole reply.
    config.resetAfterBytes = 10;
    m_sim->setConfig(config);
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);

    StreamEnd end;
    QVERIFY(readToStreamEnd(m_sim->port(), loginRequest(), &end));
    if (expected.isNull())
        QVERIFY(end.received.endsWith("</html>\r\n"));
    else
        QCOMPARE(end.received, expected);
    QCOMPARE(end.reset, reset);
    QCOMPARE(end.closed, !reset);
    // A reset connection counts as finished just as an orderly one does.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);

    // Qt reports both ends as the remote host closing.
    RawClient client(m_sim->port());
    QVERIFY(client.send(loginRequest()));
    QVERIFY(client.waitForEnd());
    if (!expected.isNull())
        QCOMPARE(client.received(), expected);
    QCOMPARE(client.errors(), QList<QAbstractSocket::SocketError>({QAbstractSocket::RemoteHostClosedError}));
}

void TestGatewaySim::neverAnswerStaysSilentUntilTheClientGoes()
{
    GatewaySim::Config config = standardConfig();
    config.fault = GatewaySim::Fault::NeverAnswer;
    m_sim->setConfig(config);
    QSignalSpy received(m_sim, &GatewaySim::requestReceived);
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);

    RawClient client(m_sim->port());
    QVERIFY(client.send(loginRequest()));
    // The request has to be in before the silence is measured; otherwise the 200 ms below could
    // pass while it is still on its way.
    QVERIFY(received.wait(waitMs));
    QSignalSpy arrived(&client, &RawClient::dataArrived);
    QSignalSpy ended(&client, &RawClient::ended);
    // Here the wait must run into its time limit. The connection is also expected to stay open and
    // the exchange unfinished in that time.
    QVERIFY(!arrived.wait(200));
    QCOMPARE(ended.count(), 0);
    QCOMPARE(finished.count(), 0);

    // The client's leaving is what ends the exchange; the simulator then has to notice and report
    // it.
    client.socket().disconnectFromHost();
    QVERIFY(finished.wait(waitMs));
    QCOMPARE(client.received(), QByteArray());
}

void TestGatewaySim::keepOpenStopsAfterTheResultValue()
{
    QByteArray cookie;
    // The session is opened before the fault is set, and the fault is then limited to the send.
    QVERIFY(openSession(true, &cookie));
    GatewaySim::Config config = standardConfig();
    config.fault = GatewaySim::Fault::KeepOpen;
    config.faultOn = GatewaySim::Exchange::Send;
    m_sim->setConfig(config);
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);

    RawClient client(m_sim->port());
    QSignalSpy ended(&client, &RawClient::ended);
    QVERIFY(client.send(sendRequest(cookie, QByteArrayLiteral("Hallo"))));
    // The reply stops in the middle of the page, but behind the "&" that completes the result. A
    // client can decide from this much, though the end of the connection does not come.
    QTRY_VERIFY_WITH_TIMEOUT(client.received().endsWith("result=0&count=1"), waitMs);
    QVERIFY(client.received().startsWith("HTTP/1.0 200 OK\r\n"));
    QCOMPARE(m_sim->messages().size(), 1);
    QVERIFY(!ended.wait(200));
    QCOMPARE(finished.count(), 0);

    client.socket().disconnectFromHost();
    QVERIFY(finished.wait(waitMs));
}

void TestGatewaySim::endlessFillerFollowsWhatTheClientDecidesOn_data()
{
    // clang-format off
    using Exchange = GatewaySim::Exchange;
    QTest::addColumn<GatewaySim::Exchange>("exchange");
    QTest::addColumn<QByteArray>("request");     // "{cookie}" stands for the session's cookie
    QTest::addColumn<QByteArray>("decisiveEnd"); // the last bytes before the filler

    // The three ends differ because the deciding part does: for the login it is the header block,
    // for the confirmation the redirect, which has no body, and for the send the result in the
    // page.
    QTest::newRow("login: the header block with its cookie") << Exchange::Login << loginRequest() << QByteArrayLiteral("; Path=/\r\n\r\n");
    QTest::newRow("confirm: the whole reply") << Exchange::Confirm << confirmRequest("{cookie}") << QByteArrayLiteral("/aic?req=Shared.misc&form=../shared/main.jsp\r\n\r\n");
    QTest::newRow("send: through the result value") << Exchange::Send << sendRequest("{cookie}", sampleMessage) << QByteArrayLiteral("result=0&");
    // clang-format on
}

void TestGatewaySim::endlessFillerFollowsWhatTheClientDecidesOn()
{
    QFETCH(GatewaySim::Exchange, exchange);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, decisiveEnd);
    QByteArray cookie;
    // Only the send needs a confirmed session. The confirmation row starts from an unconfirmed
    // one, so that its request is the one that confirms.
    QVERIFY(openSession(exchange == GatewaySim::Exchange::Send, &cookie));
    GatewaySim::Config config = standardConfig();
    config.fault = GatewaySim::Fault::Endless;
    config.faultOn = exchange;
    m_sim->setConfig(config);
    QSignalSpy finished(m_sim, &GatewaySim::replyFinished);

    RawClient client(m_sim->port());
    // The simulator's end of this connection, watched from the moment its request is in: after each of
    // its own writes and whenever the client takes bytes.
    QObject watch;
    // Starts at -1 to tell "never looked" from "looked and found nothing waiting"; the check below
    // requires at least 0 and so proves that the buffer was sampled.
    qint64 mostBuffered = -1;
    // Becomes null by itself if the simulator deletes its socket, so the sampling cannot touch a
    // dead object.
    QPointer<QTcpSocket> simSide;
    const auto lookAtBuffer = [&] {
        if (simSide)
            mostBuffered = qMax(mostBuffered, simSide->bytesToWrite());
    };
    // The simulator's sockets are its children. The right one is found by the port: what is the
    // peer's port on that side is the local port of this client. Sockets of the earlier exchanges
    // may still be among them.
    connect(m_sim, &GatewaySim::requestReceived, &watch, [&] {
        for (QTcpSocket* socket : m_sim->findChildren<QTcpSocket*>()) {
            if (socket->peerPort() == client.socket().localPort())
                simSide = socket;
        }
        if (simSide)
            connect(simSide, &QTcpSocket::bytesWritten, &watch, lookAtBuffer);
    });
    connect(&client, &RawClient::dataArrived, &watch, lookAtBuffer);

    QVERIFY(client.send(request.replace("{cookie}", cookie)));
    // 4 MiB, to show that the stream goes on and does not merely end late. A simulator that wrote
    // without regard to the client would also have piled up unsent bytes by then.
    constexpr qint64 farBeyondAnyReply = 4 * 1024 * 1024;
    QTRY_VERIFY_WITH_TIMEOUT(client.receivedSize() > farBeyondAnyReply, waitMs);
    QVERIFY(simSide);
    // The filler has no end, so it has to be produced as the client takes it. The limit on unsent
    // bytes keeps the simulator's memory bounded even with a client that reads slowly.
    QVERIFY2(mostBuffered >= 0 && mostBuffered <= GatewaySim::endlessBufferLimit,
             QByteArray::number(mostBuffered).constData());

    const QByteArray received = client.received();
    const qsizetype decisiveAt = received.indexOf(decisiveEnd);
    QVERIFY2(decisiveAt > 0, received.left(200).constData());
    QVERIFY(received.startsWith("HTTP/1.0 "));
    const QByteArray filler = received.mid(decisiveAt + decisiveEnd.size());
    // Without a line end or one of the three names, the filler cannot look like a further header
    // line or a second result, so a client's decision can rest only on what came before it.
    QVERIFY(!filler.contains('\r') && !filler.contains('\n'));
    QVERIFY(!filler.contains("result=") && !filler.contains("Set-cookie") && !filler.contains("Location"));
    QCOMPARE(m_sim->messages().size(), exchange == GatewaySim::Exchange::Send ? 1 : 0);
    QCOMPARE(m_rejected->count(), 0);

    // Only the client ends it.
    QCOMPARE(finished.count(), 0);
    // After megabytes the exchange is still open on both sides.
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    client.socket().disconnectFromHost();
    QVERIFY(finished.wait(waitMs));
}

void TestGatewaySim::oversizedReplyBuriesTheDecisiveLine_data()
{
    // clang-format off
    QTest::addColumn<GatewaySim::Exchange>("exchange");
    QTest::addColumn<QByteArray>("decisiveLine");

    QTest::newRow("login") << GatewaySim::Exchange::Login << QByteArrayLiteral("Set-cookie: ");
    QTest::newRow("send") << GatewaySim::Exchange::Send << QByteArrayLiteral("result=");
    // clang-format on
}

void TestGatewaySim::oversizedReplyBuriesTheDecisiveLine()
{
    QFETCH(GatewaySim::Exchange, exchange);
    QFETCH(QByteArray, decisiveLine);
    QByteArray cookie;
    QVERIFY(openSession(true, &cookie));
    GatewaySim::Config config = standardConfig();
    config.fault = GatewaySim::Fault::Oversized;
    config.faultOn = exchange;
    // 2 MiB in front of the deciding line. A client that limits how much of a reply it keeps will
    // not get as far as the cookie or the result if its limit is lower.
    config.oversizedBytes = 2 * 1024 * 1024;
    m_sim->setConfig(config);

    RawClient client(m_sim->port());
    QVERIFY(client.send(exchange == GatewaySim::Exchange::Login ? loginRequest()
                                                                : sendRequest(cookie, sampleMessage)));
    QVERIFY(client.waitForEnd());
    const QByteArray reply = client.received();
    QVERIFY2(reply.size() > config.oversizedBytes, QByteArray::number(reply.size()).constData());
    QVERIFY(reply.startsWith("HTTP/1.0 200 OK\r\n"));
    // The position is checked and not just the total size: the same bytes placed behind the
    // deciding line would not get in a client's way.
    QVERIFY(reply.indexOf(decisiveLine) > config.oversizedBytes);
    if (exchange == GatewaySim::Exchange::Login)
        QVERIFY(!cookieOf(reply).isEmpty());
    else
        QCOMPARE(resultOf(reply), QByteArray("0"));
}

void TestGatewaySim::garbageIsFixedAndMeaningless()
{
    GatewaySim::Config config = standardConfig();
    config.fault = GatewaySim::Fault::Garbage;
    m_sim->setConfig(config);

    QByteArray first;
    QByteArray second;
    QVERIFY(exchange(loginRequest(), &first));
    // The cookie was never issued, which makes no difference here: the garbage does not depend on
    // the exchange or on whether the request would have been granted. The same bytes each time
    // make a failing client test repeatable.
    QVERIFY(exchange(confirmRequest(QByteArrayLiteral("KSIM1")), &second));
    QVERIFY(first.size() >= 1024);
    QCOMPARE(second, first);
    QVERIFY(!first.startsWith("HTTP/"));
    QVERIFY(!first.contains("result="));
    QVERIFY(!first.contains("Set-cookie: "));
    // The requests are still checked and logged as usual; the fault affects the answer alone.
    QVERIFY(m_sim->requests().size() == 2);
}

void TestGatewaySim::clearLogForgetsRequestsButNotSessions()
{
    QByteArray cookie;
    QVERIFY(openSession(true, &cookie));
    // Forgets the requests and sets the connection count back, which lets a test log in first and
    // then count from zero. The cookie stays valid, as the send below shows.
    m_sim->clearLog();
    QVERIFY(m_sim->requests().isEmpty());
    QCOMPARE(m_sim->connectionCount(), 0);

    QByteArray reply;
    QVERIFY(exchange(sendRequest(cookie, sampleMessage), &reply));
    QCOMPARE(resultOf(reply), QByteArray("0"));
    QCOMPARE(m_sim->requests().size(), 1);
    QCOMPARE(m_sim->connectionCount(), 1);
    // The send put a message into the list, so this time there is something for the clearing to
    // remove.
    m_sim->clearLog();
    QVERIFY(m_sim->messages().isEmpty());
}

void TestGatewaySim::programPrintsAcceptedSmsAsJson()
{
    QProcess program;
    // The password is given as text with umlauts, while the requests below send it as the bytes
    // 0xFC and 0xDF. The login works only if the program converts its option to Windows-1252.
    program.start(QStringLiteral(KOVASIM_GATEWAY_SIM_PATH),
                  {QStringLiteral("--host"), QString::fromLatin1(gatewayHost), QStringLiteral("--account"),
                   QString::fromLatin1(validLogin) + QStringLiteral(":Grüße")});
    // Stops the program on each way out, since a failed check returns from the test at once.
    const auto stop = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(waitMs);
    });
    QVERIFY(program.waitForStarted(waitMs));
    QByteArray log;
    const QRegularExpression listening(
        QStringLiteral("kovasim-gateway-sim listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    QRegularExpressionMatch match;
    program.setReadChannel(QProcess::StandardError);
    // The match needs the complete line with its end, so a port number that has arrived in part is
    // not taken. When nothing more comes, the log so far is shown as the reason.
    while (!(match = listening.match(QString::fromLatin1(log))).hasMatch()) {
        QVERIFY2(program.waitForReadyRead(waitMs), log.constData());
        log += program.readAllStandardError();
    }
    const auto port = static_cast<quint16>(match.captured(1).toUInt());
    QVERIFY(port != 0);

    // Has the port built in and hides the function of the same name for the rest of this test.
    const auto roundTrip = [port](const QByteArray& request, QByteArray* reply) {
        RawClient client(port);
        if (!client.send(request) || !client.waitForEnd())
            return false;
        *reply = client.received();
        return true;
    };
    QByteArray reply;
    // This malformed request comes first, and the valid session after it shows that the program
    // carries on. Its entry in the log is checked at the end.
    QVERIFY(roundTrip(replaceFirst(loginRequest(), "Pragma", "pragma"), &reply));
    QCOMPARE(reply, QByteArray());
    QVERIFY(roundTrip(loginRequest(validLogin, "Gr%FC%DFe"), &reply));
    const QByteArray cookie = cookieOf(reply);
    QVERIFY2(!cookie.isEmpty(), reply.constData());
    QVERIFY(roundTrip(confirmRequest(cookie, validLogin, "Gr%FC%DFe"), &reply));
    QVERIFY(roundTrip(sendRequest(cookie, "Gr%FC%DFe%20%22ihr%22%0D"), &reply));
    QCOMPARE(resultOf(reply), QByteArray("0"));

    // canReadLine() and waitForReadyRead() look at the current channel, so it has to be switched
    // to where the accepted messages are printed.
    program.setReadChannel(QProcess::StandardOutput);
    while (!program.canReadLine())
        QVERIFY(program.waitForReadyRead(waitMs));
    const QByteArray line = program.readLine();
    GatewaySim::Sms expected{validLogin, "0043650", "1234567", QStringLiteral("Grüße \"ihr\"\r")};
    QCOMPARE(line, GatewaySim::toJsonLine(expected));
    // The same line once more, written out by hand: the comparison above would also hold if
    // toJsonLine() were wrong in both places. Umlauts stay as UTF-8, while quotation marks and the
    // CR are escaped.
    QCOMPARE(line, QByteArray("{\"from\":\"06641234567\",\"precode\":\"0043650\",\"recipient\":\"1234567\","
                              "\"text\":\"Grüße \\\"ihr\\\"\\r\"}\n"));
    // True once the rejection is there up to its line end, so the check below does not run on half
    // a message.
    const auto rejectionLogged = [&log] {
        const qsizetype at = log.indexOf("rejected: ");
        return at >= 0 && log.indexOf('\n', at) >= 0;
    };
    program.setReadChannel(QProcess::StandardError);
    // What arrived while the other channel was selected is already in the buffer and would not be
    // announced again, so it is taken before any waiting.
    log += program.readAllStandardError();
    while (!rejectionLogged() && program.waitForReadyRead(waitMs))
        log += program.readAllStandardError();
    QVERIFY2(log.contains("kovasim-gateway-sim: rejected: login request: header line 9"), log.constData());
}

void TestGatewaySim::programRefusesBadOptions_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown fault") << QStringList{QStringLiteral("--fault"), QStringLiteral("explode")};
    // A valid name followed by an unknown one: the whole list has to be refused, not just cut down
    // to the part that is understood.
    QTest::newRow("unknown exchange") << QStringList{QStringLiteral("--fault-on"), QStringLiteral("login,reply")};
    QTest::newRow("port out of range") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")};
    QTest::newRow("account without password") << QStringList{QStringLiteral("--account"), QStringLiteral("0664")};
    // The rouble sign has no place in Windows-1252, so no request could ever carry this password.
    QTest::newRow("password outside Windows-1252") << QStringList{QStringLiteral("--account"), QStringLiteral("0664:\u20BD")};
    QTest::newRow("control port out of range") << QStringList{QStringLiteral("--control-port"), QStringLiteral("65536")};
    // Each option is valid by itself with this value; it is the combination that is refused.
    QTest::newRow("control port beside a port") << QStringList{QStringLiteral("--control-port"), QStringLiteral("0"), QStringLiteral("--port"), QStringLiteral("0")};
    // clang-format on
}

void TestGatewaySim::programRefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QProcess program;
    program.start(QStringLiteral(KOVASIM_GATEWAY_SIM_PATH), arguments);
    QVERIFY(program.waitForFinished(waitMs));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QVERIFY(program.readAllStandardError().startsWith("kovasim-gateway-sim: "));
}

// Every field of the configuration comes through, and so does every byte of the events that carry bytes.
void TestGatewaySim::controlMessagesKeepEveryFieldAndByte()
{
    using kovasim::sim::ControlEvent;
    // All 256 values, among them zero, the line end, the quotation mark and the bytes above 127,
    // each of which a text format of one line per message could damage.
    QByteArray everyByte;
    for (int byte = 0; byte < 256; ++byte)
        everyByte.append(static_cast<char>(byte));
    GatewaySim::Config config;
    config.accounts = {{validLogin, validPin}, {everyByte, QByteArrayLiteral("p@ss w&rd")}};
    config.host = gatewayHost;
    config.fault = GatewaySim::Fault::Oversized;
    config.faultOn = GatewaySim::Exchanges(GatewaySim::Exchange::Confirm) | GatewaySim::Exchange::Send;
    // The numbers from here on all differ, so two fields exchanged between encoder and decoder
    // would not go unnoticed.
    config.pieceSize = 7;
    config.pieceDelayMs = 3;
    config.resetAfterBytes = 42;
    // The conversion comes first so that the product, 5368709120, is computed in 64 bits. Cut to
    // 32 bits it would come back as 1073741824.
    config.oversizedBytes = qsizetype(5) * 1024 * 1024 * 1024; // beyond 32 bits
    config.answerDelayMs = 250;

    const kovasim::sim::DecodedCommand decoded =
        kovasim::sim::decodeCommand(kovasim::sim::encodeCommand(setConfigCommand(9, config)));
    QVERIFY2(decoded.problem.isEmpty(), qPrintable(decoded.problem));
    QVERIFY(decoded.command.kind == kovasim::sim::ControlCommand::Kind::SetConfig);
    QCOMPARE(decoded.command.id, qint64(9));
    const GatewaySim::Config& read = decoded.command.config;
    QCOMPARE(read.accounts.size(), 2);
    QCOMPARE(read.accounts.at(0).login, validLogin);
    QCOMPARE(read.accounts.at(0).password, validPin);
    QCOMPARE(read.accounts.at(1).login, everyByte);
    QCOMPARE(read.accounts.at(1).password, QByteArrayLiteral("p@ss w&rd"));
    QCOMPARE(read.host, gatewayHost);
    QCOMPARE(read.fault, config.fault);
    QCOMPARE(read.faultOn, config.faultOn);
    QCOMPARE(read.pieceSize, config.pieceSize);
    QCOMPARE(read.pieceDelayMs, config.pieceDelayMs);
    QCOMPARE(read.resetAfterBytes, config.resetAfterBytes);
    QCOMPARE(read.oversizedBytes, config.oversizedBytes);
    QCOMPARE(read.answerDelayMs, config.answerDelayMs);

    ControlEvent request;
    request.kind = ControlEvent::Kind::Request;
    request.request = everyByte;
    ControlEvent sms;
    sms.kind = ControlEvent::Kind::Sms;
    // The recipient takes the upper half of the bytes, 128 to 255, so login and recipient cannot
    // be mistaken for each other.
    sms.sms = {everyByte, QByteArrayLiteral("0043650"), everyByte.mid(128),
               QStringLiteral("Grüße\r€ \"ihr\"\n")};
    ControlEvent refused;
    refused.kind = ControlEvent::Kind::Refused;
    refused.exchange = GatewaySim::Exchange::Confirm;
    refused.reason = QStringLiteral("unknown cookie \"KSIM0\"");
    ControlEvent filler;
    filler.kind = ControlEvent::Kind::Filler;
    filler.fillerSent = qint64(5) * 1024 * 1024 * 1024;
    // A failed decoding is only logged here. It shows as a failure in the comparison of the field
    // that the caller makes.
    const auto roundTrip = [](const ControlEvent& event) {
        const kovasim::sim::DecodedEvent decoded =
            kovasim::sim::decodeEvent(kovasim::sim::encodeEvent(event));
        if (!decoded.problem.isEmpty() || decoded.event.kind != event.kind)
            qWarning("%s", qPrintable(decoded.problem));
        return decoded.event;
    };
    QCOMPARE(roundTrip(request).request, everyByte);
    const ControlEvent smsRead = roundTrip(sms);
    QCOMPARE(smsRead.sms.login, sms.sms.login);
    QCOMPARE(smsRead.sms.precode, sms.sms.precode);
    QCOMPARE(smsRead.sms.recipient, sms.sms.recipient);
    QCOMPARE(smsRead.sms.text, sms.sms.text);
    QCOMPARE(roundTrip(refused).exchange, GatewaySim::Exchange::Confirm);
    QCOMPARE(roundTrip(refused).reason, refused.reason);
    QCOMPARE(roundTrip(filler).fillerSent, filler.fillerSent);
    // Login and text both contain a line feed, yet the event must stay one line, because the
    // receiver splits the stream by lines.
    QCOMPARE(kovasim::sim::encodeEvent(sms).count('\n'), 1);
}

// The events of a session, each connection's in the order they happen, and the ack of a command after
// all that came before it. When the control connection goes, its simulator goes too.
void TestGatewaySim::controlEventsArriveInOrder()
{
    using kovasim::sim::ControlEvent;
    ControlProgram program;
    QVERIFY(program.start());
    ControlClient control(program.port());
    ControlEvent event;
    QString name;
    // The program speaks first: this event comes without any command and names the port on which
    // the simulator takes its clients, separate from the control port.
    QVERIFY(control.next(&event, &name));
    QCOMPARE(name, QStringLiteral("listening"));
    const quint16 simPort = event.port;
    QVERIFY(simPort != 0);
    QVERIFY(control.send(kovasim::sim::encodeCommand(setConfigCommand(1, standardConfig()))));
    // Waiting for the ack makes sure that the accounts and the host are in force before the first
    // request goes out.
    QVERIFY(control.next(&event, &name));
    QCOMPARE(name, QStringLiteral("ack"));
    QCOMPARE(event.command, qint64(1));
    QVERIFY(event.reason.isEmpty());

    const QByteArray malformed = replaceFirst(loginRequest(), "Pragma", "pragma");
    QByteArray reply;
    QVERIFY(roundTrip(simPort, malformed, &reply));
    QVERIFY(roundTrip(simPort, loginRequest(), &reply));
    const QByteArray cookie = cookieOf(reply);
    QVERIFY(!cookie.isEmpty());
    QVERIFY(roundTrip(simPort, sendRequest(cookie, sampleMessage), &reply)); // not confirmed yet
    QVERIFY(roundTrip(simPort, confirmRequest(cookie), &reply));
    QVERIFY(roundTrip(simPort, sendRequest(cookie, sampleMessage), &reply));
    QCOMPARE(resultOf(reply), QByteArray("0"));
    // Works as a marker as well: its ack comes after the events of all exchanges before it, so
    // reading up to the ack collects the complete list without guessing at a waiting time.
    kovasim::sim::ControlCommand clear;
    clear.kind = kovasim::sim::ControlCommand::Kind::ClearLog;
    clear.id = 2;
    QVERIFY(control.send(kovasim::sim::encodeCommand(clear)));

    QList<ControlEvent> events;
    QStringList names;
    do {
        QVERIFY2(control.next(&event, &name), qPrintable(names.join(QLatin1Char(' '))));
        events << event;
        names << name;
    } while (name != QLatin1String("ack"));
    // One group for each of the five exchanges: malformed login, login, send too early,
    // confirmation, send. The positions used below count through this list: the refusal is number
    // 9, and the last request and its SMS are 15 and 16.
    const QStringList expected = QStringLiteral("connection request rejected finished "
                                                "connection request finished "
                                                "connection request refused finished "
                                                "connection request finished "
                                                "connection request sms finished "
                                                "ack")
                                     .split(QLatin1Char(' '));
    QCOMPARE(names, expected);
    QCOMPARE(events.at(1).request, malformed);
    QVERIFY(events.at(2).reason.contains(QLatin1String("header line 9")));
    QCOMPARE(events.at(5).request, loginRequest());
    QCOMPARE(events.at(9).exchange, GatewaySim::Exchange::Send);
    QCOMPARE(events.at(9).reason, QStringLiteral("session not confirmed"));
    QCOMPARE(events.at(15).request, sendRequest(cookie, sampleMessage));
    QCOMPARE(events.at(16).sms.login, validLogin);
    QCOMPARE(events.at(16).sms.precode, QByteArray("0043650"));
    QCOMPARE(events.at(16).sms.recipient, QByteArray("1234567"));
    QCOMPARE(events.at(16).sms.text, QStringLiteral("Hallo Welt\r50% mehr\r"));
    QCOMPARE(events.last().command, qint64(2));

    control.socket().disconnectFromHost();
    // The macro evaluates the expression again and again, so each round tries a fresh connection.
    // Only a refused one counts: it shows that nothing listens on the port any more, while a
    // connect that merely timed out would not.
    QTRY_VERIFY_WITH_TIMEOUT(
        [simPort] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, simPort);
            return !probe.waitForConnected(waitMs) &&
                   probe.error() == QAbstractSocket::ConnectionRefusedError;
        }(),
        waitMs);
}

void TestGatewaySim::controlAnswersEveryBadCommand_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("line");
    // The id the ack must carry: 7 where the line was readable far enough to find it, 0 where it
    // was no JSON object or held no valid id.
    QTest::addColumn<qint64>("ackId");
    QTest::addColumn<bool>("applied");

    // A configuration no login gets through; applied, half or whole, it shows.
    GatewaySim::Config locked = standardConfig();
    // Neither test account is in this list, and the login is refused by the fault as well, so even
    // a configuration that was taken over in part would stop the login that the test tries
    // afterwards.
    locked.accounts = {{QByteArrayLiteral("06990000000"), QByteArrayLiteral("x")}};
    locked.fault = GatewaySim::Fault::RefuseLogin;
    const QByteArray line = kovasim::sim::encodeCommand(setConfigCommand(7, locked));
    // Proves that the unaltered line is accepted, so the refusals below are due to the change made
    // in each row.
    QTest::newRow("the good line, for comparison") << line << qint64(7) << true;
    QTest::newRow("no JSON") << line.left(30) + "\n" << qint64(0) << false;
    QTest::newRow("no object") << QByteArray("[7]\n") << qint64(0) << false;
    QTest::newRow("unknown command") << replaceFirst(line, "\"setConfig\"", "\"setConfog\"") << qint64(7) << false;
    QTest::newRow("no id") << replaceFirst(line, "\"id\":7", "\"ident\":7") << qint64(0) << false;
    QTest::newRow("id zero") << replaceFirst(line, "\"id\":7", "\"id\":0") << qint64(0) << false;
    QTest::newRow("unknown fault") << replaceFirst(line, "\"RefuseLogin\"", "\"Explode\"") << qint64(7) << false;
    // The other names in the list remain valid. One wrong name is enough to refuse the command.
    QTest::newRow("faultOn names no exchange") << replaceFirst(line, "\"Confirm\"", "\"Reply\"") << qint64(7) << false;
    QTest::newRow("a key missing") << replaceFirst(line, "\"host\":\"" + gatewayHost + "\",", "") << qint64(7) << false;
    QTest::newRow("host no string") << replaceFirst(line, "\"host\":\"" + gatewayHost + "\"", "\"host\":7") << qint64(7) << false;
    QTest::newRow("fraction") << replaceFirst(line, "\"pieceSize\":1", "\"pieceSize\":1.5") << qint64(7) << false;
    // This is 2 to the power of 32. Cut to 32 bits it would become 0, a perfectly valid delay, so
    // the range has to be checked before the conversion.
    QTest::newRow("beyond int") << replaceFirst(line, "\"answerDelayMs\":0", "\"answerDelayMs\":4294967296") << qint64(7) << false;
    // Accounts are bytes, and the control messages carry each byte as one character up to 255.
    // This character lies beyond that and stands for no byte.
    QTest::newRow("password beyond Latin-1") << replaceFirst(line, "\"password\":\"x\"", "\"password\":\"\\u20bd\"") << qint64(7) << false;
    QTest::newRow("account no object") << replaceFirst(line, "{\"login\":\"06990000000\",\"password\":\"x\"}", "\"06990000000:x\"") << qint64(7) << false;
    // clang-format on
}

// A line that is no command gets an ack that says why, changes nothing, and the connection goes on.
void TestGatewaySim::controlAnswersEveryBadCommand()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, ackId);
    QFETCH(bool, applied);
    using kovasim::sim::ControlEvent;
    ControlProgram program;
    QVERIFY(program.start());
    ControlClient control(program.port());
    ControlEvent event;
    QVERIFY(control.next(&event));
    const quint16 simPort = event.port;
    // A working configuration first, so that the login further down succeeds unless the line under
    // test has changed something.
    QVERIFY(control.send(kovasim::sim::encodeCommand(setConfigCommand(1, standardConfig()))));
    QVERIFY(control.next(&event));
    QCOMPARE(event.command, qint64(1));

    QVERIFY(control.send(line));
    QVERIFY(control.next(&event));
    QVERIFY(event.kind == ControlEvent::Kind::Ack);
    QCOMPARE(event.command, ackId);
    // An empty reason is how an ack reports success, so the reason has to be empty exactly in the
    // row whose line is applied.
    QCOMPARE(event.reason.isEmpty(), applied);
    QByteArray reply;
    QVERIFY(roundTrip(simPort, loginRequest(), &reply));
    // The locked configuration gives no cookie. A cookie therefore means that the earlier
    // configuration is still in force as a whole.
    QCOMPARE(cookieOf(reply).isEmpty(), applied);

    kovasim::sim::ControlCommand clear;
    clear.kind = kovasim::sim::ControlCommand::Kind::ClearLog;
    clear.id = 8;
    QVERIFY(control.send(kovasim::sim::encodeCommand(clear)));
    // The login has caused events of its own that are still waiting to be read; they are passed
    // over until the ack of this last command arrives, which proves that the connection is still
    // in use after the bad line.
    do
        QVERIFY(control.next(&event));
    while (event.kind != ControlEvent::Kind::Ack);
    QCOMPARE(event.command, qint64(8));
    QVERIFY(event.reason.isEmpty());
}

// RemoteGatewaySim against the real program: each setConfig() and clearLog() is in force when it returns,
// and the log it mirrors holds what the simulator saw by the time the client has the reply, even when no
// event loop has run in between.
void TestGatewaySim::remoteSimulatorAppliesEachCallBeforeItReturns()
{
    ControlProgram program;
    QVERIFY(program.start());
    RemoteGatewaySim remote;
    remote.setConfig(standardConfig()); // before there is a simulator: handed over on connecting
    QVERIFY(remote.connectToControl(program.address()));
    QVERIFY(remote.port() != 0);
    QSignalSpy rejected(&remote, &RemoteGatewaySim::requestRejected);
    QSignalSpy finished(&remote, &RemoteGatewaySim::replyFinished);

    QByteArray reply;
    // No event loop runs during this exchange, so what the mirrored log shows later cannot owe
    // anything to events processed by chance while waiting.
    QVERIFY(blockingRoundTrip(remote.port(), loginRequest(), &reply));
    QVERIFY(!cookieOf(reply).isEmpty());

    GatewaySim::Config changed = standardConfig();
    changed.fault = GatewaySim::Fault::RefuseLogin;
    // The very next request must already meet the new configuration, which is only certain if the
    // call waits until the other process has taken it over.
    remote.setConfig(changed);
    QVERIFY(blockingRoundTrip(remote.port(), loginRequest(), &reply));
    QCOMPARE(cookieOf(reply), QByteArray());

    changed = standardConfig();
    // The request still names the old host, which now makes it malformed: it gets no reply, but it
    // is logged and counted as rejected.
    changed.host = QByteArrayLiteral("other.test");
    remote.setConfig(changed);
    QVERIFY(blockingRoundTrip(remote.port(), loginRequest(), &reply));
    QCOMPARE(reply, QByteArray());
    QCOMPARE(remote.requests().size(), 3);
    QCOMPARE(rejected.count(), 1);

    remote.setConfig(standardConfig());
    QByteArray cookie;
    QVERIFY(blockingRoundTrip(remote.port(), loginRequest(), &reply));
    cookie = cookieOf(reply);
    QVERIFY(blockingRoundTrip(remote.port(), confirmRequest(cookie), &reply));
    QVERIFY(blockingRoundTrip(remote.port(), sendRequest(cookie, sampleMessage), &reply));
    QCOMPARE(resultOf(reply), QByteArray("0"));
    // Three logins under the changing configurations, then login, confirmation and send of the
    // last session. Changing the configuration does not clear the log.
    QCOMPARE(remote.connectionCount(), 6);
    QCOMPARE(remote.requests().size(), 6);
    QCOMPARE(remote.requests().last(), sendRequest(cookie, sampleMessage));
    QCOMPARE(remote.messages().size(), 1);
    QCOMPARE(remote.messages().first().text, QStringLiteral("Hallo Welt\r50% mehr\r"));
    // The report that a reply is finished may follow after the client has the reply, so this one
    // count is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 6, waitMs);

    remote.clearLog();
    QVERIFY(remote.requests().isEmpty());
    QVERIFY(remote.messages().isEmpty());
    QCOMPARE(remote.connectionCount(), 0);
    // The session outlives the clearing in the other process as well, and the mirrored log starts
    // again from zero.
    QVERIFY(blockingRoundTrip(remote.port(), sendRequest(cookie, sampleMessage), &reply));
    QCOMPARE(resultOf(reply), QByteArray("0"));
    QCOMPARE(remote.requests().size(), 1);
    QCOMPARE(remote.messages().size(), 1);
}

// The variant without a GUI: it provides the event loop the tests need and runs on a machine
// without a display.
QTEST_GUILESS_MAIN(TestGatewaySim)
#include "tst_gateway_sim.moc"
