// Any field values in the three requests. No value can break a request line or a header out of its
// place, every line is the one the gateway expects, and the gateway's own strict decoder gets back
// exactly the Windows-1252 bytes of each value: each request goes through the simulator's own framing
// and checks, which the gateway's tests hold to the gateway's behaviour.
//
// Input: a flag byte (bit 0 set: the fields are UTF-8, so characters outside the code page reach the "?"
// path; clear: Windows-1252, so every byte is a character), then login, password, prefix, number and
// cookie, each as a length byte and that many bytes, then the message lines the same way until the
// input ends (the message is those lines typed with Enter between them).
#include "core/Windows1252.h"
#include "FuzzSupport.h"
#include "GatewayRequests.h"
#include "GatewayText.h"
#include "session/Requests.h"

#include <cstdint>
#include <cstdio>

using kovasim::fuzz::InputReader;
using kovasim::fuzz::require;
using kovasim::sim::Exchange;

namespace {

const QByteArray host = QByteArrayLiteral("localhost");

// The fields as the window would hold them, and the bytes the gateway must decode from each.
struct Case
{
    kovasim::SendOrder order;
    QByteArray cookie;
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
            kovasim::sim::windows1252FromText(QString::fromUcs4(&codePoint, 1));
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
    require(text == kovasim::sim::textFromWindows1252(raw), "client and simulator decode Windows-1252 alike");
    require(simulatorBytes(text) == raw, "every Windows-1252 byte is a character of its own");
    *wireBytes = raw;
    return text;
}

// A line of the message holds no line break of its own: those make the lines.
QString withoutLineBreaks(QString text)
{
    text.removeIf([](QChar c) {
        return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
    return text;
}

Case readCase(InputReader& input)
{
    const bool asUtf8 = input.byte() & 1;
    Case c;
    c.order.login = decodeField(input.take(input.byte()), asUtf8, &c.login);
    c.order.password = decodeField(input.take(input.byte()), asUtf8, &c.password);
    c.order.prefix = decodeField(input.take(input.byte()), asUtf8, &c.prefix);
    c.order.number = decodeField(input.take(input.byte()), asUtf8, &c.number);
    c.cookie = input.take(input.byte());
    QStringList lines;
    while (!input.atEnd()) {
        const QByteArray raw = input.take(input.byte());
        lines << withoutLineBreaks(asUtf8 ? QString::fromUtf8(raw) : kovasim::fromWindows1252(raw));
    }
    c.order.message = lines.join(QLatin1Char('\n'));
    // Enter after the last line starts no line of its own.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (const QString& line : lines)
        c.message += simulatorBytes(line) + '\r';
    return c;
}

// The gateway's reason goes to stderr first, so a kept input comes with what broke.
void requireTaken(const QString& problem, const char* invariant)
{
    if (!problem.isEmpty())
        std::fprintf(stderr, "gateway: %s\n", qPrintable(problem));
    require(problem.isEmpty(), invariant);
}

// The request as the gateway reads it off the connection: framed whole (CR LF the only line end, a
// Content-Length that counts the form data, CR LF after it, no byte beyond), then checked line by line
// and key by key, its user values strictly decoded.
kovasim::sim::Request gatewayTakes(const QByteArray& bytes, Exchange exchange)
{
    const kovasim::sim::FramedRequest framed = kovasim::sim::frameRequest(bytes);
    requireTaken(framed.problem, "the request frames as one request");
    require(framed.complete, "the request is complete, to its last line end");
    const kovasim::sim::CheckedRequest checked = kovasim::sim::checkRequest(framed.head, framed.form, host);
    requireTaken(checked.problem, "every line and every key is the one the gateway expects");
    require(checked.request.exchange == exchange, "the request is the exchange it was built for");
    return checked.request;
}

// What the client puts in the Cookie header: the cookie without the bytes that would end the line.
QByteArray cookieSent(const QByteArray& cookie)
{
    QByteArray value = cookie;
    value.removeIf([](char byte) { return byte == '\r' || byte == '\n' || byte == '\0'; });
    return value;
}

void checkLogin(const Case& c)
{
    const kovasim::sim::Request request =
        gatewayTakes(kovasim::buildLoginRequest(c.order, host), Exchange::Login);
    require(request.account.login == c.login && request.account.password == c.password,
            "the gateway decodes the login and the password given");
}

void checkConfirm(const Case& c)
{
    const kovasim::sim::Request request =
        gatewayTakes(kovasim::buildConfirmRequest(c.order, host, c.cookie), Exchange::Confirm);
    require(request.sessionId == c.cookie, "the gateway decodes the session id given");
    require(request.cookie == cookieSent(c.cookie), "the Cookie header carries the cookie given");
    require(request.account.login == c.login && request.account.password == c.password,
            "the gateway decodes the login and the password given");
}

void checkSend(const Case& c)
{
    const kovasim::sim::Request request =
        gatewayTakes(kovasim::buildSendRequest(c.order, host, c.cookie), Exchange::Send);
    require(request.precode == c.prefix && request.recipient == c.number,
            "the gateway decodes the prefix and the number given");
    require(request.message == c.message, "the gateway decodes the message given");
    require(request.cookie == cookieSent(c.cookie), "the Cookie header carries the cookie given");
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
