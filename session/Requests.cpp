#include "session/Requests.h"

#include "core/Windows1252.h"
#include "session/Message.h"

#include <initializer_list>

namespace kovasim {

namespace {

// The header lines of the browser whose use of the gateway's web forms the requests mirror.
constexpr QByteArrayView
    acceptLine("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
               "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n");
constexpr QByteArrayView languageLine("Accept-Language: de-at\r\n");
constexpr QByteArrayView proxyLine("Proxy-Connection: Keep-Alive\r\n");
constexpr QByteArrayView agentLine("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n");

// The pieces one after the other, copied once into a buffer of their size: a message of 64 KiB would
// otherwise be copied again with every piece that follows it.
QByteArray joined(std::initializer_list<QByteArrayView> pieces)
{
    qsizetype size = 0;
    for (const QByteArrayView piece : pieces)
        size += piece.size();
    QByteArray bytes;
    bytes.reserve(size);
    for (const QByteArrayView piece : pieces)
        bytes.append(piece);
    return bytes;
}

// A field value as it goes into form data or a query: its Windows-1252 bytes, encoded so that "&", "="
// or a blank in it cannot end the value early.
QByteArray encodedValue(const QString& value)
{
    return percentEncode(toWindows1252(value));
}

// The cookie comes from a reply line and so holds no line end; should one slip in anyway, it must not
// be able to start a header of its own.
QByteArray headerSafe(const QByteArray& cookie)
{
    QByteArray headerCopy = cookie;
    headerCopy.removeIf([](char byte) { return byte == '\r' || byte == '\n' || byte == '\0'; });
    return headerCopy;
}

// How both requests that carry the session's cookie end, after the lines that differ.
QByteArray cookieRequestEnd(const QByteArray& host, const QByteArray& cookie)
{
    return joined({languageLine, proxyLine, agentLine, "Host: ", host, "\r\n", "Cookie: ", headerSafe(cookie),
                   "\r\n\r\n"});
}

QByteArray loginFormData(const SendOrder& order, const QByteArray& host)
{
    return joined({"msisdn2=", encodedValue(order.login), "&pin=", encodedValue(order.password),
                   "&formDescr=http%3A%2F%2F", host,
                   "%3A80%2Fde%2Fjsp%2Flogin%2FsingleLogin.jsp%240.3%2FloginForm%2FloginBut.x"
                   "&req=Login.misc&form=..%2Flogin%2FsingleLogin.jsp&main=true&currItem=login"});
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
    return joined({"POST http://", host, "/aic HTTP/1.0\r\n", acceptLine, "Referer: http://", host,
                   "/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true&currItem=login\r\n",
                   languageLine, "Content-Type: application/x-www-form-urlencoded\r\n", proxyLine, agentLine,
                   "Host: ", host, "\r\n", "Content-Length: ", QByteArray::number(formData.size()),
                   "\r\nPragma: no-cache\r\n\r\n", formData, "\r\n"});
}

QByteArray buildConfirmRequest(const SendOrder& order, const QByteArray& host, const QByteArray& cookie)
{
    return joined({"GET http://", host, "/aic?jsessionid=", percentEncode(cookie),
                   "&req=Login.singleLogin&go=http%3A%2F%2F", host,
                   "%2Faic%3Freq%3DShared.misc%26form%3D..%2Fshared%2Fmain.jsp&go_after_error=http%3A%2F%2F",
                   host,
                   "%2Faic%3Freq%3DLogin.misc%26form%3D..%2Flogin%2FsingleLogin.jsp%26success%3Dfalse"
                   "&natcode=0043&msisdn2=",
                   encodedValue(order.login), "&pin=", encodedValue(order.password), " HTTP/1.0\r\n",
                   acceptLine, cookieRequestEnd(host, cookie)});
}

QByteArray buildSendRequest(const SendOrder& order, const QByteArray& host, const QByteArray& cookie)
{
    const QByteArray prefix = encodedValue(order.prefix);
    const QByteArray number = encodedValue(order.number);
    const QByteArray message = encodedMessage(order.message);
    return joined({"GET http://",
                   host,
                   "/aic?req=AicWebSMS.sendSMS&precode=",
                   prefix,
                   "&recipient=",
                   number,
                   "&msg=",
                   message,
                   " HTTP/1.0\r\n",
                   acceptLine,
                   "Referer: http://",
                   host,
                   "/aic?precode=",
                   prefix,
                   "&recipient=",
                   number,
                   "&msg=&msg=",
                   message,
                   "&counter=",
                   QByteArray::number(gatewayMessageLimit),
                   "&formDescr=http%3A%2F%2F",
                   host,
                   "%3A80%2Fde%2Fjsp%2Fwebsms%2FcomposeSMS.jsp%240.1%2Fsms%2Fsubmitimage.x"
                   "&req=AicWebSMS.misc&form=..%2Fwebsms%2FcomposeSMS.jsp&currComp=websms\r\n",
                   cookieRequestEnd(host, cookie)});
}

} // namespace kovasim
