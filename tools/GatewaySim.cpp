#include "GatewaySim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <iterator>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

using Exchange = GatewaySim::Exchange;
using Fault = GatewaySim::Fault;

// A header block this long is no browser request; stop buffering it.
constexpr qsizetype MaxHeaderBlock = 64 * 1024;
// How long a reset waits, in 1 ms steps, for the peer to acknowledge the bytes that precede it.
constexpr int MaxFlushChecks = 2000;
constexpr qsizetype GarbageSize = 4096;

const QByteArray CrLf = QByteArrayLiteral("\r\n");
const QByteArray HeaderEnd = QByteArrayLiteral("\r\n\r\n");

// The browser lines the gateway's own web forms send.
const QByteArray AcceptLine = QByteArrayLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
const QByteArray LanguageLine = QByteArrayLiteral("Accept-Language: de-at");
const QByteArray ProxyLine = QByteArrayLiteral("Proxy-Connection: Keep-Alive");
const QByteArray AgentLine =
    QByteArrayLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");

// Windows-1252 from 0x80 to 0x9F; the rest of the code page is Latin-1.
const char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Bytes shown in a rejection reason: line ends and other control bytes made visible, long texts cut.
QString visible(const QByteArray& bytes)
{
    constexpr qsizetype MaxShown = 160;
    QString shown;
    for (const char c : bytes.left(MaxShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            shown += QLatin1String("\\r");
        else if (c == '\n')
            shown += QLatin1String("\\n");
        else if (byte < 0x20 || byte >= 0x7F)
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            shown += QLatin1Char(c);
    }
    if (bytes.size() > MaxShown)
        shown += QLatin1String("...");
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Every byte outside the unreserved set must arrive as "%XX"; anything else is a client that did not encode.
QString percentDecode(const QByteArray& encoded, QByteArray* decoded)
{
    decoded->clear();
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c == '%') {
            const int high = i + 1 < encoded.size() ? hexValue(encoded.at(i + 1)) : -1;
            const int low = i + 2 < encoded.size() ? hexValue(encoded.at(i + 2)) : -1;
            if (high < 0 || low < 0)
                return QStringLiteral("bad percent escape %1").arg(visible(encoded.mid(i, 3)));
            decoded->append(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (isUnreserved(c)) {
            decoded->append(c);
        } else {
            return QStringLiteral("unencoded byte %1").arg(visible(QByteArray(1, c)));
        }
    }
    return QString();
}

// One key of a query or of the form data: a value the gateway expects byte for byte, or the user's.
struct Field
{
    QByteArray key;
    QByteArray fixedValue;
    bool userValue = false;
};

Field fixed(const char* key, const QByteArray& value)
{
    return Field{QByteArray(key), value, false};
}

Field user(const char* key)
{
    return Field{QByteArray(key), QByteArray(), true};
}

struct FieldValues
{
    QHash<QByteArray, QByteArray> raw;
    QHash<QByteArray, QByteArray> decoded;
};

// Splits on "&" and "=" before decoding, so an unencoded "&" or "=" inside a value shows up as a
// broken key list.
QString readFields(const QByteArray& text, const QList<Field>& expected, FieldValues* values)
{
    const QList<QByteArray> pairs = text.split('&');
    if (pairs.size() != expected.size())
        return QStringLiteral("%1 keys where %2 belong in %3")
            .arg(pairs.size())
            .arg(expected.size())
            .arg(visible(text));
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QByteArray& pair = pairs.at(i);
        const Field& field = expected.at(i);
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0 || pair.left(equals) != field.key)
            return QStringLiteral("key %1 is %2, expected \"%3\"")
                .arg(i + 1)
                .arg(visible(pair.left(equals)), QString::fromLatin1(field.key));
        const QByteArray value = pair.mid(equals + 1);
        if (!field.userValue) {
            if (value != field.fixedValue)
                return QStringLiteral("value of %1 is %2, expected %3")
                    .arg(QString::fromLatin1(field.key), visible(value), visible(field.fixedValue));
            continue;
        }
        QByteArray decoded;
        const QString problem = percentDecode(value, &decoded);
        if (!problem.isEmpty())
            return QStringLiteral("value of %1: %2").arg(QString::fromLatin1(field.key), problem);
        values->raw.insert(field.key, value);
        values->decoded.insert(field.key, decoded);
    }
    return QString();
}

QString compareHeaderLines(const QList<QByteArray>& actual, const QList<QByteArray>& expected)
{
    for (qsizetype i = 0; i < qMax(actual.size(), expected.size()); ++i) {
        if (i >= actual.size())
            return QStringLiteral("header line %1 missing, expected %2")
                .arg(i + 1)
                .arg(visible(expected.at(i)));
        if (i >= expected.size())
            return QStringLiteral("unexpected header line %1: %2").arg(i + 1).arg(visible(actual.at(i)));
        if (actual.at(i) != expected.at(i)) {
            // Long lines (the Referer) are shown from shortly before where they part.
            qsizetype same = 0;
            while (same < actual.at(i).size() && same < expected.at(i).size() &&
                   actual.at(i).at(same) == expected.at(i).at(same))
                ++same;
            const qsizetype from = same < 60 ? 0 : same - 40;
            return QStringLiteral("header line %1 is %2, expected %3%4")
                .arg(i + 1)
                .arg(visible(actual.at(i).mid(from)), visible(expected.at(i).mid(from)),
                     from > 0 ? QStringLiteral(" (from byte %1)").arg(from) : QString());
        }
    }
    return QString();
}

// The cookie a request carries in its last header line, as sent.
QByteArray cookieHeaderValue(const QList<QByteArray>& headerLines)
{
    const QByteArray name = QByteArrayLiteral("Cookie: ");
    if (headerLines.isEmpty() || !headerLines.last().startsWith(name))
        return QByteArray();
    return headerLines.last().mid(name.size());
}

// A request whose text the gateway takes, with the user's values decoded.
struct Request
{
    Exchange exchange = Exchange::Login;
    GatewaySim::Account account;
    QByteArray sessionId; // jsessionid of the confirmation
    QByteArray cookie;    // the Cookie header
    QByteArray precode;
    QByteArray recipient;
    QByteArray message;
};

QString readLogin(const QByteArray& target, const QList<QByteArray>& headers, const QByteArray& form,
                  const QByteArray& host, Request* request)
{
    const QByteArray base = "http://" + host;
    if (target != base + "/aic")
        return QStringLiteral("target is %1, expected %2").arg(visible(target), visible(base + "/aic"));
    const QList<QByteArray> expectedHeaders = {
        AcceptLine,
        "Referer: " + base + "/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true&currItem=login",
        LanguageLine,
        QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded"),
        ProxyLine,
        AgentLine,
        "Host: " + host,
        "Content-Length: " + QByteArray::number(form.size()),
        QByteArrayLiteral("Pragma: no-cache"),
    };
    QString problem = compareHeaderLines(headers, expectedHeaders);
    if (!problem.isEmpty())
        return problem;
    const QList<Field> fields = {
        user("msisdn2"),
        user("pin"),
        fixed("formDescr", "http%3A%2F%2F" + host +
                               "%3A80%2Fde%2Fjsp%2Flogin%2FsingleLogin.jsp%240.3%2FloginForm%2FloginBut.x"),
        fixed("req", "Login.misc"),
        fixed("form", "..%2Flogin%2FsingleLogin.jsp"),
        fixed("main", "true"),
        fixed("currItem", "login"),
    };
    FieldValues values;
    problem = readFields(form, fields, &values);
    if (!problem.isEmpty())
        return QStringLiteral("form data: ") + problem;
    request->exchange = Exchange::Login;
    request->account = {values.decoded.value("msisdn2"), values.decoded.value("pin")};
    return QString();
}

QString readConfirm(const QByteArray& query, const QList<QByteArray>& headers, const QByteArray& host,
                    Request* request)
{
    const QByteArray cookie = cookieHeaderValue(headers);
    const QList<QByteArray> expectedHeaders = {
        AcceptLine, LanguageLine, ProxyLine, AgentLine, "Host: " + host, "Cookie: " + cookie,
    };
    QString problem = compareHeaderLines(headers, expectedHeaders);
    if (!problem.isEmpty())
        return problem;
    const QByteArray site = "http%3A%2F%2F" + host + "%2Faic%3Freq%3D";
    const QList<Field> fields = {
        user("jsessionid"),
        fixed("req", "Login.singleLogin"),
        fixed("go", site + "Shared.misc%26form%3D..%2Fshared%2Fmain.jsp"),
        fixed("go_after_error", site + "Login.misc%26form%3D..%2Flogin%2FsingleLogin.jsp%26success%3Dfalse"),
        fixed("natcode", "0043"),
        user("msisdn2"),
        user("pin"),
    };
    FieldValues values;
    problem = readFields(query, fields, &values);
    if (!problem.isEmpty())
        return QStringLiteral("query: ") + problem;
    request->exchange = Exchange::Confirm;
    request->sessionId = values.decoded.value("jsessionid");
    request->cookie = cookie;
    request->account = {values.decoded.value("msisdn2"), values.decoded.value("pin")};
    return QString();
}

QString readSend(const QByteArray& query, const QList<QByteArray>& headers, const QByteArray& host,
                 Request* request)
{
    const QList<Field> fields = {fixed("req", "AicWebSMS.sendSMS"), user("precode"), user("recipient"),
                                 user("msg")};
    FieldValues values;
    QString problem = readFields(query, fields, &values);
    if (!problem.isEmpty())
        return QStringLiteral("query: ") + problem;
    // The compose page names the same recipient and message it submitted.
    const QByteArray referer =
        "Referer: http://" + host + "/aic?precode=" + values.raw.value("precode") +
        "&recipient=" + values.raw.value("recipient") + "&msg=&msg=" + values.raw.value("msg") +
        "&counter=155&formDescr=http%3A%2F%2F" + host +
        "%3A80%2Fde%2Fjsp%2Fwebsms%2FcomposeSMS.jsp%240.1%2Fsms%2Fsubmitimage.x&req=AicWebSMS.misc&form=..%"
        "2Fwebsms%2FcomposeSMS.jsp&currComp=websms";
    const QByteArray cookie = cookieHeaderValue(headers);
    const QList<QByteArray> expectedHeaders = {
        AcceptLine, referer, LanguageLine, ProxyLine, AgentLine, "Host: " + host, "Cookie: " + cookie,
    };
    problem = compareHeaderLines(headers, expectedHeaders);
    if (!problem.isEmpty())
        return problem;
    request->exchange = Exchange::Send;
    request->cookie = cookie;
    request->precode = values.decoded.value("precode");
    request->recipient = values.decoded.value("recipient");
    request->message = values.decoded.value("msg");
    return QString();
}

// Checks a complete request: the header block without its final CR LF CR LF, and the form data of a POST.
QString parseRequest(const QByteArray& head, const QByteArray& form, const QByteArray& host, Request* request)
{
    QList<QByteArray> lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = head.indexOf(CrLf, start);
        lines.append(head.mid(start, end < 0 ? -1 : end - start));
        if (end < 0)
            break;
        start = end + CrLf.size();
    }
    const QByteArray requestLine = lines.takeFirst();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || parts.at(2) != "HTTP/1.0")
        return QStringLiteral("request line %1 is not \"<method> <target> HTTP/1.0\"")
            .arg(visible(requestLine));
    const QByteArray& method = parts.at(0);
    const QByteArray& target = parts.at(1);
    if (method == "POST") {
        const QString problem = readLogin(target, lines, form, host, request);
        return problem.isEmpty() ? problem : QStringLiteral("login request: ") + problem;
    }
    const QByteArray page = "http://" + host + "/aic?";
    if (method != "GET" || !target.startsWith(page))
        return QStringLiteral("request line %1 names no gateway page").arg(visible(requestLine));
    const QByteArray query = target.mid(page.size());
    if (query.startsWith("jsessionid=")) {
        const QString problem = readConfirm(query, lines, host, request);
        return problem.isEmpty() ? problem : QStringLiteral("confirmation request: ") + problem;
    }
    if (query.startsWith("req=AicWebSMS.sendSMS&")) {
        const QString problem = readSend(query, lines, host, request);
        return problem.isEmpty() ? problem : QStringLiteral("send request: ") + problem;
    }
    return QStringLiteral("request line %1 names no gateway page").arg(visible(requestLine));
}

// Text to push the decisive line of a reply far down; holds no line end and nothing a client looks for.
QByteArray fillerText(qsizetype size)
{
    const QByteArray pattern =
        QByteArrayLiteral("Kovasim WebSMS - Ihr Zugang zur Welt der Kurznachrichten. ");
    QByteArray filler;
    filler.reserve(size);
    while (filler.size() < size)
        filler.append(pattern.left(size - filler.size()));
    return filler;
}

QByteArray loginReply(const QByteArray& cookie, const QByteArray& filler)
{
    QByteArray reply = QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n");
    if (!filler.isNull())
        reply += "X-Filler: " + filler + CrLf;
    if (!cookie.isEmpty())
        reply += "Set-cookie: " + cookie + "; Path=/\r\n";
    reply += "\r\n<html><head><title>Kovasim WebSMS</title></head>\r\n<body>\r\n";
    reply += cookie.isEmpty() ? "<p>Anmeldung fehlgeschlagen.</p>\r\n" : "<p>Sie sind angemeldet.</p>\r\n";
    reply += "</body></html>\r\n";
    return reply;
}

QByteArray confirmReply(const QByteArray& host, bool confirmed, const QByteArray& filler)
{
    QByteArray reply = QByteArrayLiteral("HTTP/1.0 302 Moved Temporarily\r\n");
    if (!filler.isNull())
        reply += "X-Filler: " + filler + CrLf;
    reply += "Location: http://" + host;
    reply += confirmed ? "/aic?req=Shared.misc&form=../shared/main.jsp"
                       : "/aic?req=Login.misc&form=../login/singleLogin.jsp&success=false";
    return reply + HeaderEnd;
}

// result 0: sent; 1: refused; 2: no valid session.
QByteArray sendReply(int result, const QByteArray& filler)
{
    static const char* const notes[] = {
        "Ihre SMS wurde versendet.",
        "Ihre SMS konnte nicht versendet werden.",
        "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich neu an.",
    };
    QByteArray reply = QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                         "<html><head><title>Kovasim WebSMS</title></head>\r\n<body>\r\n");
    if (!filler.isNull())
        reply += "<p>" + filler + "</p>\r\n";
    reply += "<form name=\"status\"><input type=\"hidden\" name=\"state\" value=\"result=" +
             QByteArray::number(result) + "&count=1\"></form>\r\n";
    reply += "<p>" + QByteArray(notes[result]) + "</p>\r\n</body></html>\r\n";
    return reply;
}

// The same bytes on every run, so a client's reaction to them can be replayed.
QByteArray garbageBlock()
{
    QByteArray block(GarbageSize, Qt::Uninitialized);
    quint32 state = 0x4B6F7661;
    for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    // Nothing a client could mistake for a cookie or a result.
    for (const QByteArray& word : {QByteArrayLiteral("result="), QByteArrayLiteral("Set-cookie: ")}) {
        for (qsizetype at = block.indexOf(word); at >= 0; at = block.indexOf(word))
            block[at] = '#';
    }
    return block;
}

// What a gateway that keeps its connections open may leave the client with: no final line end, and a
// send reply that has stopped right after its result value.
QByteArray openEnded(QByteArray reply)
{
    const qsizetype result = reply.indexOf("result=");
    if (result >= 0)
        reply.truncate(reply.indexOf('"', result));
    while (reply.endsWith('\n') || reply.endsWith('\r'))
        reply.chop(1);
    return reply;
}

} // namespace

// One client connection: reads its one request, answers it, then ends.
class GatewaySim::Connection : public QObject
{
public:
    Connection(GatewaySim* sim, QTcpSocket* socket);

private:
    void readRequest();
    // The request's bytes once all have arrived; empty while more are due; rejects what cannot be framed.
    QString frameRequest(QByteArray* head, QByteArray* form, bool* complete);
    void reject(const QString& reason);
    void answer(const Request& request);
    QByteArray answerLogin(const Request& request, const QByteArray& filler);
    QByteArray answerConfirm(const Request& request, const QByteArray& filler);
    QByteArray answerSend(const Request& request, const QByteArray& filler);
    bool faultApplies(Fault fault) const;
    void deliver(const QByteArray& reply);
    void sendNextPiece();
    void resetWhenFlushed();
    void finish();

    GatewaySim* m_sim;
    QTcpSocket* m_socket;
    QByteArray m_received;
    bool m_requestRead = false;
    bool m_finished = false;
    Exchange m_exchange = Exchange::Login;
    QByteArray m_reply;
    qsizetype m_replySent = 0;
    QTimer m_pieceTimer;
    int m_flushChecks = 0;
};

GatewaySim::Connection::Connection(GatewaySim* sim, QTcpSocket* socket)
    : QObject(sim), m_sim(sim), m_socket(socket)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::finish);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
    connect(&m_pieceTimer, &QTimer::timeout, this, &Connection::sendNextPiece);
}

void GatewaySim::Connection::readRequest()
{
    if (m_requestRead || m_finished) {
        m_socket->readAll(); // one request per connection; what follows it is not looked at
        return;
    }
    m_received += m_socket->readAll();
    QByteArray head;
    QByteArray form;
    bool complete = false;
    const QString framingProblem = frameRequest(&head, &form, &complete);
    if (!framingProblem.isEmpty()) {
        reject(framingProblem);
        return;
    }
    if (!complete)
        return;
    m_requestRead = true;
    m_sim->m_requests.append(m_received);
    Request request;
    const QString problem = parseRequest(head, form, m_sim->m_config.host, &request);
    if (!problem.isEmpty()) {
        reject(problem);
        return;
    }
    m_exchange = request.exchange;
    emit m_sim->requestReceived(request.exchange, m_received);
    if (m_sim->m_config.answerDelayMs <= 0) {
        answer(request);
        return;
    }
    // A slow gateway: it decides only when it answers, and not at all once the client has gone.
    QTimer::singleShot(m_sim->m_config.answerDelayMs, this, [this, request] {
        if (!m_finished)
            answer(request);
    });
}

QString GatewaySim::Connection::frameRequest(QByteArray* head, QByteArray* form, bool* complete)
{
    const qsizetype headerEnd = m_received.indexOf(HeaderEnd);
    const qsizetype headSize = headerEnd < 0 ? m_received.size() : headerEnd + HeaderEnd.size();
    for (qsizetype i = 0; i < headSize; ++i) {
        const char c = m_received.at(i);
        if (c == '\n' && (i == 0 || m_received.at(i - 1) != '\r'))
            return QStringLiteral("bare LF at byte %1 of the header block").arg(i);
        if (c == '\r' && i + 1 < headSize && m_received.at(i + 1) != '\n')
            return QStringLiteral("bare CR at byte %1 of the header block").arg(i);
    }
    if (headerEnd < 0) {
        if (m_received.size() > MaxHeaderBlock)
            return QStringLiteral("header block longer than %1 bytes").arg(MaxHeaderBlock);
        return QString();
    }
    *head = m_received.left(headerEnd);
    const QByteArray body = m_received.mid(headSize);
    if (!m_received.startsWith("POST ")) {
        if (!body.isEmpty())
            return QStringLiteral("%1 bytes after the header block of a request without a body")
                .arg(body.size());
        *complete = true;
        return QString();
    }
    // The form data is followed by CR LF that Content-Length does not count.
    const QByteArray name = QByteArrayLiteral("\r\nContent-Length: ");
    const qsizetype at = head->indexOf(name);
    if (at < 0)
        return QStringLiteral("login request without a Content-Length line");
    const QByteArray digits =
        head->mid(at + name.size(), head->indexOf('\r', at + name.size()) - at - name.size());
    bool isNumber = false;
    const qsizetype length = digits.toLongLong(&isNumber);
    if (!isNumber || digits.isEmpty() || digits.size() > 9 || digits.at(0) < '0' || digits.at(0) > '9')
        return QStringLiteral("Content-Length %1 is no byte count").arg(visible(digits));
    for (qsizetype i = 0; i < qMin(length, body.size()); ++i) {
        if (body.at(i) == '\r' || body.at(i) == '\n')
            return QStringLiteral(
                       "line end at byte %1 of the form data: Content-Length %2 counts more than the form")
                .arg(i)
                .arg(length);
    }
    const QByteArray after = body.mid(length, CrLf.size());
    if (!CrLf.startsWith(after))
        return QStringLiteral(
                   "the %1 bytes of form data are followed by %2, not CR LF (Content-Length too small?)")
            .arg(length)
            .arg(visible(after));
    if (after.size() < CrLf.size())
        return QString();
    if (body.size() > length + CrLf.size())
        return QStringLiteral("%1 bytes after the form data").arg(body.size() - length - CrLf.size());
    *form = body.left(length);
    *complete = true;
    return QString();
}

void GatewaySim::Connection::reject(const QString& reason)
{
    m_requestRead = true;
    emit m_sim->requestRejected(reason);
    m_socket->disconnectFromHost();
}

bool GatewaySim::Connection::faultApplies(Fault fault) const
{
    const Config& config = m_sim->m_config;
    return config.fault == fault && config.faultOn.testFlag(m_exchange);
}

// The gateway decides first (and records an accepted SMS); a delivery fault only spoils how the
// reply travels.
void GatewaySim::Connection::answer(const Request& request)
{
    const QByteArray filler =
        faultApplies(Fault::Oversized) ? fillerText(m_sim->m_config.oversizedBytes) : QByteArray();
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
    if (!m_sim->isKnownAccount(request.account)) {
        emit m_sim->requestRefused(Exchange::Login,
                                   QStringLiteral("unknown account %1").arg(visible(request.account.login)));
        return loginReply(QByteArray(), filler);
    }
    if (faultApplies(Fault::RefuseLogin) || faultApplies(Fault::NoCookie))
        return loginReply(QByteArray(), filler);
    return loginReply(m_sim->issueCookie(request.account), filler);
}

QByteArray GatewaySim::Connection::answerConfirm(const Request& request, const QByteArray& filler)
{
    const QByteArray& host = m_sim->m_config.host;
    const auto session = m_sim->m_sessions.find(request.cookie);
    QString refusal;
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
        return confirmReply(host, false, filler);
    }
    session->confirmed = true;
    return confirmReply(host, true, filler);
}

QByteArray GatewaySim::Connection::answerSend(const Request& request, const QByteArray& filler)
{
    const auto session = m_sim->m_sessions.constFind(request.cookie);
    if (session == m_sim->m_sessions.cend() || !session->confirmed) {
        emit m_sim->requestRefused(Exchange::Send,
                                   session == m_sim->m_sessions.cend()
                                       ? QStringLiteral("unknown cookie %1").arg(visible(request.cookie))
                                       : QStringLiteral("session not confirmed"));
        return sendReply(2, filler);
    }
    if (faultApplies(Fault::RefuseSend))
        return sendReply(1, filler);
    const Sms sms{session->account.login, request.precode, request.recipient,
                  textFromWindows1252(request.message)};
    m_sim->m_messages.append(sms);
    emit m_sim->smsAccepted(sms);
    return sendReply(0, filler);
}

void GatewaySim::Connection::deliver(const QByteArray& reply)
{
    const Config& config = m_sim->m_config;
    if (faultApplies(Fault::NeverAnswer))
        return; // finish() runs when the client goes
    if (faultApplies(Fault::KeepOpen)) {
        m_socket->write(openEnded(reply));
        return; // finish() runs when the client goes
    }
    if (faultApplies(Fault::CloseWithoutData)) {
        m_socket->disconnectFromHost();
        return;
    }
    if (faultApplies(Fault::Pieces)) {
        m_reply = reply;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each piece its own segment
        m_pieceTimer.start(qMax(0, config.pieceDelayMs));
        sendNextPiece();
        return;
    }
    if (faultApplies(Fault::ResetAfter)) {
        m_socket->write(reply.left(qMax(0, config.resetAfterBytes)));
        resetWhenFlushed();
        return;
    }
    m_socket->write(faultApplies(Fault::Garbage) ? garbageBlock() : reply);
    m_socket->disconnectFromHost(); // after the buffered bytes have gone out
}

void GatewaySim::Connection::sendNextPiece()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pieceTimer.stop();
        finish();
        return;
    }
    const qsizetype pieceSize = qMax(1, m_sim->m_config.pieceSize);
    m_socket->write(m_reply.mid(m_replySent, pieceSize));
    m_socket->flush();
    m_replySent += pieceSize;
    if (m_replySent >= m_reply.size()) {
        m_pieceTimer.stop();
        m_socket->disconnectFromHost();
    }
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
    if ((m_socket->bytesToWrite() > 0 || unacknowledged > 0) && ++m_flushChecks < MaxFlushChecks) {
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
    if (m_finished)
        return;
    m_finished = true;
    m_pieceTimer.stop();
    if (!m_requestRead && !m_received.isEmpty())
        emit m_sim->requestRejected(
            QStringLiteral("the connection ended after %1 bytes of an incomplete request")
                .arg(m_received.size()));
    emit m_sim->replyFinished();
    deleteLater();
}

GatewaySim::GatewaySim(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &GatewaySim::acceptConnections);
}

GatewaySim::~GatewaySim() = default;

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

void GatewaySim::clearLog()
{
    m_requests.clear();
    m_messages.clear();
    m_connectionCount = 0;
}

void GatewaySim::acceptConnections()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        new Connection(this, socket);
        emit connectionAccepted();
    }
}

QByteArray GatewaySim::issueCookie(const Account& account)
{
    QByteArray cookie = "KSIM" + QByteArray::number(++m_cookieCounter) +
                        QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper();
    m_sessions.insert(cookie, Session{account, false});
    return cookie;
}

bool GatewaySim::isKnownAccount(const Account& account) const
{
    return std::any_of(m_config.accounts.cbegin(), m_config.accounts.cend(), [&](const Account& known) {
        return known.login == account.login && known.password == account.password;
    });
}

QByteArray GatewaySim::toJsonLine(const Sms& sms)
{
    const QJsonObject object{
        {QStringLiteral("from"), textFromWindows1252(sms.login)},
        {QStringLiteral("precode"), textFromWindows1252(sms.precode)},
        {QStringLiteral("recipient"), textFromWindows1252(sms.recipient)},
        {QStringLiteral("text"), sms.text},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QByteArray> GatewaySim::decodeValue(const QByteArray& encoded)
{
    QByteArray decoded;
    if (!percentDecode(encoded, &decoded).isEmpty())
        return std::nullopt;
    return decoded;
}

QString GatewaySim::textFromWindows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += (byte >= 0x80 && byte < 0xA0) ? QChar(Cp1252High[byte - 0x80])
                                              : QChar(static_cast<char16_t>(byte));
    }
    return text;
}

std::optional<QByteArray> GatewaySim::windows1252FromText(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        const auto high = std::find(std::begin(Cp1252High), std::end(Cp1252High), unit);
        if (high != std::end(Cp1252High))
            bytes.append(static_cast<char>(0x80 + (high - std::begin(Cp1252High))));
        else if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
            bytes.append(static_cast<char>(unit));
        else
            return std::nullopt;
    }
    return bytes;
}
