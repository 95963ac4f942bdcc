#include "session/Requests.h"

#include "core/Windows1252.h"
#include "session/Message.h"

namespace kovasim {

namespace {

// The header lines of the browser whose use of the gateway's web forms the requests mirror.
const QByteArray acceptLine = QByteArrayLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n");
const QByteArray languageLine = QByteArrayLiteral("Accept-Language: de-at\r\n");
const QByteArray proxyLine = QByteArrayLiteral("Proxy-Connection: Keep-Alive\r\n");
const QByteArray agentLine =
    QByteArrayLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n");

// A field value as it goes into form data or a query: its Windows-1252 bytes, encoded so that "&", "="
// or a blank in it cannot end the value early.
QByteArray encodedValue(const QString& value)
{
    return percentEncode(toWindows1252(value));
}

QByteArray hostLine(const QByteArray& host)
{
    return QByteArrayLiteral("Host: ") + host + QByteArrayLiteral("\r\n");
}

// The cookie comes from a reply line and so holds no line end; should one slip in anyway, it must not
// be able to start a header of its own.
QByteArray cookieLine(const QByteArray& cookie)
{
    QByteArray headerCopy = cookie;
    headerCopy.removeIf([](char byte) { return byte == '\r' || byte == '\n' || byte == '\0'; });
    return QByteArrayLiteral("Cookie: ") + headerCopy + QByteArrayLiteral("\r\n\r\n");
}

QByteArray loginFormData(const SendOrder& order, const QByteArray& host)
{
    return QByteArrayLiteral("msisdn2=") + encodedValue(order.login) + QByteArrayLiteral("&pin=") +
           encodedValue(order.password) + QByteArrayLiteral("&formDescr=http%3A%2F%2F") + host +
           QByteArrayLiteral("%3A80%2Fde%2Fjsp%2Flogin%2FsingleLogin.jsp%240.3%2FloginForm%2FloginBut.x"
                             "&req=Login.misc&form=..%2Flogin%2FsingleLogin.jsp&main=true&currItem=login");
}

} // namespace

// Qt leaves exactly the unreserved bytes of RFC 3986 as they are and writes upper-case hex digits.
QByteArray percentEncode(const QByteArray& bytes)
{
    return bytes.toPercentEncoding();
}

QByteArray encodedMessage(const QString& text)
{
    return percentEncode(messageBytes(text));
}

QByteArray buildLoginRequest(const SendOrder& order, const QByteArray& host)
{
    const QByteArray formData = loginFormData(order, host);
    return QByteArrayLiteral("POST http://") + host + QByteArrayLiteral("/aic HTTP/1.0\r\n") + acceptLine +
           QByteArrayLiteral("Referer: http://") + host +
           QByteArrayLiteral(
               "/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true&currItem=login\r\n") +
           languageLine + QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded\r\n") +
           proxyLine + agentLine + hostLine(host) + QByteArrayLiteral("Content-Length: ") +
           QByteArray::number(formData.size()) + QByteArrayLiteral("\r\nPragma: no-cache\r\n\r\n") +
           formData + QByteArrayLiteral("\r\n");
}

QByteArray buildConfirmRequest(const SendOrder& order, const QByteArray& host, const QByteArray& cookie)
{
    return QByteArrayLiteral("GET http://") + host + QByteArrayLiteral("/aic?jsessionid=") +
           percentEncode(cookie) + QByteArrayLiteral("&req=Login.singleLogin&go=http%3A%2F%2F") + host +
           QByteArrayLiteral("%2Faic%3Freq%3DShared.misc%26form%3D..%2Fshared%2Fmain.jsp"
                             "&go_after_error=http%3A%2F%2F") +
           host +
           QByteArrayLiteral("%2Faic%3Freq%3DLogin.misc%26form%3D..%2Flogin%2FsingleLogin.jsp"
                             "%26success%3Dfalse&natcode=0043&msisdn2=") +
           encodedValue(order.login) + QByteArrayLiteral("&pin=") + encodedValue(order.password) +
           QByteArrayLiteral(" HTTP/1.0\r\n") + acceptLine + languageLine + proxyLine + agentLine +
           hostLine(host) + cookieLine(cookie);
}

QByteArray buildSendRequest(const SendOrder& order, const QByteArray& host, const QByteArray& cookie)
{
    const QByteArray prefix = encodedValue(order.prefix);
    const QByteArray number = encodedValue(order.number);
    const QByteArray message = encodedMessage(order.message);
    return QByteArrayLiteral("GET http://") + host +
           QByteArrayLiteral("/aic?req=AicWebSMS.sendSMS&precode=") + prefix +
           QByteArrayLiteral("&recipient=") + number + QByteArrayLiteral("&msg=") + message +
           QByteArrayLiteral(" HTTP/1.0\r\n") + acceptLine + QByteArrayLiteral("Referer: http://") + host +
           QByteArrayLiteral("/aic?precode=") + prefix + QByteArrayLiteral("&recipient=") + number +
           QByteArrayLiteral("&msg=&msg=") + message + QByteArrayLiteral("&counter=") +
           QByteArray::number(gatewayMessageLimit) + QByteArrayLiteral("&formDescr=http%3A%2F%2F") + host +
           QByteArrayLiteral("%3A80%2Fde%2Fjsp%2Fwebsms%2FcomposeSMS.jsp%240.1%2Fsms%2Fsubmitimage.x"
                             "&req=AicWebSMS.misc&form=..%2Fwebsms%2FcomposeSMS.jsp&currComp=websms\r\n") +
           languageLine + proxyLine + agentLine + hostLine(host) + cookieLine(cookie);
}

} // namespace kovasim
