// Any field values in the three requests. No value can break a request line or a header out of its
// place, every line is the one the gateway expects, and the gateway's own strict decoder gets back
// exactly the Windows-1252 bytes of each value.
//
// Input: a flag byte (bit 0 set: the fields are UTF-8, so characters outside the code page reach the "?"
// path; clear: Windows-1252, so every byte is a character), then login, password, prefix, number and
// cookie, each as a length byte and that many bytes, then the message lines the same way until the
// input ends.
#include "core/Windows1252.h"
#include "FuzzSupport.h"
#include "GatewaySim.h"
#include "session/Requests.h"

#include <cstdint>

using kovasim::fuzz::InputReader;
using kovasim::fuzz::require;

namespace {

const QByteArray Host = QByteArrayLiteral("localhost");
const QByteArray CrLf = QByteArrayLiteral("\r\n");
const QByteArray AcceptLine = QByteArrayLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
const QByteArray LanguageLine = QByteArrayLiteral("Accept-Language: de-at");
const QByteArray ProxyLine = QByteArrayLiteral("Proxy-Connection: Keep-Alive");
const QByteArray AgentLine =
    QByteArrayLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
const QByteArray HostLine = QByteArrayLiteral("Host: localhost");

// The fields as the window would hold them, and the bytes the gateway must decode from each.
struct Case
{
    kovasim::RequestFields fields;
    QByteArray login;
    QByteArray password;
    QByteArray prefix;
    QByteArray number;
    QByteArray message; // every line followed by CR
};

// Windows-1252 as the simulator's own table has it, one character at a time, "?" for what it cannot hold.
QByteArray simulatorBytes(const QString& text)
{
    QByteArray bytes;
    for (const char32_t codePoint : text.toUcs4()) {
        const std::optional<QByteArray> encoded =
            GatewaySim::windows1252FromText(QString::fromUcs4(&codePoint, 1));
        bytes += encoded ? *encoded : QByteArrayLiteral("?");
    }
    return bytes;
}

// Decodes one value and returns the bytes it must reach the gateway as, checking the client's code page
// against the simulator's on the way.
QString decodeField(const QByteArray& raw, bool asUtf8, QByteArray* wireBytes)
{
    if (asUtf8) {
        const QString text = QString::fromUtf8(raw);
        *wireBytes = simulatorBytes(text);
        return text;
    }
    const QString text = kovasim::fromWindows1252(raw);
    require(text == GatewaySim::textFromWindows1252(raw), "client and simulator decode Windows-1252 alike");
    require(simulatorBytes(text) == raw, "every Windows-1252 byte is a character of its own");
    *wireBytes = raw;
    return text;
}

Case readCase(InputReader& input)
{
    const bool asUtf8 = input.byte() & 1;
    Case c;
    c.fields.host = Host;
    c.fields.login = decodeField(input.take(input.byte()), asUtf8, &c.login);
    c.fields.password = decodeField(input.take(input.byte()), asUtf8, &c.password);
    c.fields.prefix = decodeField(input.take(input.byte()), asUtf8, &c.prefix);
    c.fields.number = decodeField(input.take(input.byte()), asUtf8, &c.number);
    c.fields.cookie = input.take(input.byte());
    while (!input.atEnd()) {
        QByteArray lineBytes;
        c.fields.messageLines.append(decodeField(input.take(input.byte()), asUtf8, &lineBytes));
        c.message += lineBytes + '\r';
    }
    return c;
}

QList<QByteArray> splitAtCrLf(const QByteArray& text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(CrLf); end >= 0; end = text.indexOf(CrLf, start)) {
        lines.append(text.mid(start, end - start));
        start = end + CrLf.size();
    }
    lines.append(text.mid(start));
    return lines;
}

struct Request
{
    QByteArray method;
    QByteArray target;
    QList<QByteArray> headers;
    QByteArray body;
};

// Every line end is CR LF and nothing else is one, so the lines found are the lines the gateway finds.
Request splitRequest(const QByteArray& request)
{
    for (qsizetype i = 0; i < request.size(); ++i) {
        if (request.at(i) == '\r')
            require(i + 1 < request.size() && request.at(i + 1) == '\n', "no bare CR in a request");
        if (request.at(i) == '\n')
            require(i > 0 && request.at(i - 1) == '\r', "no bare LF in a request");
    }
    const qsizetype headEnd = request.indexOf(QByteArrayLiteral("\r\n\r\n"));
    require(headEnd >= 0, "the header block ends with an empty line");
    QList<QByteArray> headers = splitAtCrLf(request.left(headEnd));
    const QList<QByteArray> requestLine = headers.takeFirst().split(' ');
    require(requestLine.size() == 3 && requestLine.at(2) == QByteArrayView("HTTP/1.0"),
            "the request line is <method> <target> HTTP/1.0");
    return {requestLine.at(0), requestLine.at(1), headers, request.mid(headEnd + 4)};
}

// One key of a query or of form data, with its value as sent (fixed) or as the gateway must decode it.
struct Pair
{
    QByteArray key;
    QByteArray value;
    bool userValue;
};

Pair fixed(const char* key, const QByteArray& value)
{
    return {QByteArray(key), value, false};
}

Pair user(const char* key, const QByteArray& decoded)
{
    return {QByteArray(key), decoded, true};
}

// Splits on "&" and "=" before decoding, as the gateway does; returns the raw values.
QList<QByteArray> checkPairs(const QByteArray& text, const QList<Pair>& expected)
{
    const QList<QByteArray> pairs = text.split('&');
    require(pairs.size() == expected.size(), "no value adds or removes a key");
    QList<QByteArray> rawValues;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const Pair& pair = expected.at(i);
        require(pairs.at(i).startsWith(pair.key + '='), "every key stands where it belongs");
        const QByteArray raw = pairs.at(i).mid(pair.key.size() + 1);
        if (pair.userValue)
            require(GatewaySim::decodeValue(raw) == pair.value, "the gateway decodes the value given");
        else
            require(raw == pair.value, "a fixed value is sent as it is");
        rawValues.append(raw);
    }
    return rawValues;
}

QByteArray cookieHeader(const QByteArray& cookie)
{
    QByteArray value = cookie;
    value.removeIf([](char byte) { return byte == '\r' || byte == '\n' || byte == '\0'; });
    return QByteArrayLiteral("Cookie: ") + value;
}

void checkLogin(const Case& c)
{
    const Request request = splitRequest(kovasim::buildLoginRequest(c.fields));
    require(request.method == QByteArrayView("POST") &&
                request.target == QByteArrayView("http://localhost/aic"),
            "the login request posts to the gateway page");
    require(request.body.endsWith(CrLf), "CR LF follows the form data");
    const QByteArray form = request.body.chopped(CrLf.size());
    const QList<QByteArray> expectedHeaders = {
        AcceptLine,
        QByteArrayLiteral(
            "Referer: "
            "http://localhost/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true&currItem=login"),
        LanguageLine,
        QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded"),
        ProxyLine,
        AgentLine,
        HostLine,
        QByteArrayLiteral("Content-Length: ") + QByteArray::number(form.size()),
        QByteArrayLiteral("Pragma: no-cache"),
    };
    require(request.headers == expectedHeaders,
            "the login headers are the expected lines; Content-Length counts the form");
    checkPairs(form,
               {
                   user("msisdn2", c.login),
                   user("pin", c.password),
                   fixed("formDescr", QByteArrayLiteral("http%3A%2F%2Flocalhost%3A80%2Fde%2Fjsp%2Flogin%2F"
                                                        "singleLogin.jsp%240.3%2FloginForm%2FloginBut.x")),
                   fixed("req", QByteArrayLiteral("Login.misc")),
                   fixed("form", QByteArrayLiteral("..%2Flogin%2FsingleLogin.jsp")),
                   fixed("main", QByteArrayLiteral("true")),
                   fixed("currItem", QByteArrayLiteral("login")),
               });
}

QByteArray gatewayQuery(const Request& request)
{
    const QByteArray page = QByteArrayLiteral("http://localhost/aic?");
    require(request.method == QByteArrayView("GET") && request.target.startsWith(page),
            "the request gets a gateway page");
    require(request.body.isEmpty(), "a GET request has no body");
    return request.target.mid(page.size());
}

void checkConfirm(const Case& c)
{
    const Request request = splitRequest(kovasim::buildConfirmRequest(c.fields));
    const QList<QByteArray> expectedHeaders = {AcceptLine, LanguageLine, ProxyLine,
                                               AgentLine,  HostLine,     cookieHeader(c.fields.cookie)};
    require(request.headers == expectedHeaders, "the confirmation headers are the expected lines");
    const QByteArray site = QByteArrayLiteral("http%3A%2F%2Flocalhost%2Faic%3Freq%3D");
    checkPairs(gatewayQuery(request),
               {
                   user("jsessionid", c.fields.cookie),
                   fixed("req", QByteArrayLiteral("Login.singleLogin")),
                   fixed("go", site + QByteArrayLiteral("Shared.misc%26form%3D..%2Fshared%2Fmain.jsp")),
                   fixed("go_after_error",
                         site + QByteArrayLiteral(
                                    "Login.misc%26form%3D..%2Flogin%2FsingleLogin.jsp%26success%3Dfalse")),
                   fixed("natcode", QByteArrayLiteral("0043")),
                   user("msisdn2", c.login),
                   user("pin", c.password),
               });
}

void checkSend(const Case& c)
{
    const Request request = splitRequest(kovasim::buildSendRequest(c.fields));
    const QList<QByteArray> raw =
        checkPairs(gatewayQuery(request), {
                                              fixed("req", QByteArrayLiteral("AicWebSMS.sendSMS")),
                                              user("precode", c.prefix),
                                              user("recipient", c.number),
                                              user("msg", c.message),
                                          });
    const QByteArray referer =
        QByteArrayLiteral("Referer: http://localhost/aic?precode=") + raw.at(1) +
        QByteArrayLiteral("&recipient=") + raw.at(2) + QByteArrayLiteral("&msg=&msg=") + raw.at(3) +
        QByteArrayLiteral(
            "&counter=155&formDescr=http%3A%2F%2Flocalhost%3A80%2Fde%2Fjsp%2Fwebsms%2FcomposeSMS.jsp"
            "%240.1%2Fsms%2Fsubmitimage.x&req=AicWebSMS.misc&form=..%2Fwebsms%2FcomposeSMS.jsp"
            "&currComp=websms");
    const QList<QByteArray> expectedHeaders = {
        AcceptLine, referer, LanguageLine, ProxyLine, AgentLine, HostLine, cookieHeader(c.fields.cookie)};
    require(request.headers == expectedHeaders, "the send headers are the expected lines");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader input(reinterpret_cast<const char*>(data), size);
    const Case c = readCase(input);
    checkLogin(c);
    checkConfirm(c);
    checkSend(c);
    return 0;
}
