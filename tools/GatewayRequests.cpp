/*
 * Finds where a request ends in the bytes received so far, then compares it byte for byte with
 * what the browser forms send. frameRequest() works on the whole buffer from its start, and an
 * empty problem without a complete frame means that more bytes are needed. The head and form of a
 * complete frame go to checkRequest(), which picks the login, confirmation or send reader by the
 * method and the start of the query. Each reader checks header lines and keys in their exact order
 * and fills in the request only when everything fits. Throughout, an empty string means success,
 * and the first mismatch ends the check with its description.
 */
#include "GatewayRequests.h"

#include "GatewayText.h"

#include <QHash>
#include <QList>

namespace kovasim::sim {

namespace {

// A header block this long is no browser request; stop buffering it.
constexpr qsizetype maxHeaderBlock = 64 * 1024;

const QByteArray crLf = QByteArrayLiteral("\r\n");
const QByteArray blankLine = QByteArrayLiteral("\r\n\r\n");

// The browser lines the gateway's own web forms send.
const QByteArray acceptLine = QByteArrayLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*");
const QByteArray languageLine = QByteArrayLiteral("Accept-Language: de-at");
const QByteArray proxyLine = QByteArrayLiteral("Proxy-Connection: Keep-Alive");
const QByteArray agentLine =
    QByteArrayLiteral("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");

// One key of a query or of the form data: a value the gateway expects byte for byte, or the user's.
struct Field
{
    QByteArray key;
    QByteArray fixedValue;
    // When set, fixedValue is not looked at; the value only has to decode.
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

// The user's values by key, as sent and decoded. The decoded ones go into the Request; the raw
// ones let readSend() rebuild the Referer with the very encoding the client chose.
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
    // A message "a&b" sent unencoded makes five pieces of the send query's four and is caught
    // here.
    if (pairs.size() != expected.size())
        return QStringLiteral("%1 keys where %2 belong in %3")
            .arg(pairs.size())
            .arg(expected.size())
            .arg(visible(text));
    // Keys are compared by position, so the right keys in another order are refused as well.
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
            // Compared without decoding: "%3a" where "%3A" belongs is a mismatch, though both mean
            // a colon.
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
    // Runs to the end of the longer list, so a missing or an extra last line is reported too. A
    // line missing further up shows as a difference at its place, because the next line has moved
    // into it.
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
            // Keeps 40 equal bytes ahead of the difference for context: lines that part at byte
            // 100 are shown from byte 60, lines that part before byte 60 from their start.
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
    // Only the last line counts; a cookie line further up gives an empty value here, and the
    // header comparison then fails.
    if (headerLines.isEmpty() || !headerLines.last().startsWith(name))
        return QByteArray();
    return headerLines.last().mid(name.size());
}

QString readLogin(const QByteArray& target, const QList<QByteArray>& headers, const QByteArray& form,
                  const QByteArray& host, Request* request)
{
    const QByteArray base = "http://" + host;
    if (target != base + "/aic")
        return QStringLiteral("target is %1, expected %2").arg(visible(target), visible(base + "/aic"));
    // The length is expected as the plain decimal size of the form, so "007" for seven bytes,
    // which framing reads as 7, is refused here.
    const QList<QByteArray> expectedHeaders = {
        acceptLine,
        "Referer: " + base + "/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true&currItem=login",
        languageLine,
        QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded"),
        proxyLine,
        agentLine,
        "Host: " + host,
        "Content-Length: " + QByteArray::number(form.size()),
        QByteArrayLiteral("Pragma: no-cache"),
    };
    QString problem = compareHeaderLines(headers, expectedHeaders);
    if (!problem.isEmpty())
        return problem;
    // The fixed values stand here in their encoded form, because readFields() compares them as
    // sent.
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
    // Reached only when every check has passed; a request with a problem is left as the caller
    // made it.
    request->exchange = Exchange::Login;
    request->account = {values.decoded.value("msisdn2"), values.decoded.value("pin")};
    return QString();
}

QString readConfirm(const QByteArray& query, const QList<QByteArray>& headers, const QByteArray& host,
                    Request* request)
{
    // The value is taken from the request and put back into the expected line, so the comparison
    // accepts any cookie but insists on the line and its place. Whether it is the right cookie is
    // not decided here; it is handed on in the request.
    const QByteArray cookie = cookieHeaderValue(headers);
    const QList<QByteArray> expectedHeaders = {
        acceptLine, languageLine, proxyLine, agentLine, "Host: " + host, "Cookie: " + cookie,
    };
    QString problem = compareHeaderLines(headers, expectedHeaders);
    if (!problem.isEmpty())
        return problem;
    // An address inside a query value: its own "/", "?", "&" and "=" have to be encoded, or the
    // "&" would split the key list.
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
    // The session id from the query and the cookie from the header are passed on side by side,
    // without being compared.
    request->sessionId = values.decoded.value("jsessionid");
    request->cookie = cookie;
    request->account = {values.decoded.value("msisdn2"), values.decoded.value("pin")};
    return QString();
}

QString readSend(const QByteArray& query, const QList<QByteArray>& headers, const QByteArray& host,
                 Request* request)
{
    // The query is read before the headers, the other way round than in readConfirm(), because the
    // expected Referer is made from its values.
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
        acceptLine, referer, languageLine, proxyLine, agentLine, "Host: " + host, "Cookie: " + cookie,
    };
    // The Referer must repeat the query's values as they were encoded there: a message sent as
    // "a%20b" has to appear as "a%20b" again, not as "a b" or in another encoding.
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

QString parseRequest(const QByteArray& head, const QByteArray& form, const QByteArray& host, Request* request)
{
    QList<QByteArray> lines;
    // The head comes without its blank line, so the last line has no CR LF: a search that finds
    // none takes the rest and ends the loop. At least one line results, even from an empty head,
    // which takeFirst() relies on.
    for (qsizetype start = 0;;) {
        const qsizetype end = head.indexOf(crLf, start);
        lines.append(head.mid(start, end < 0 ? -1 : end - start));
        if (end < 0)
            break;
        start = end + crLf.size();
    }
    const QByteArray requestLine = lines.takeFirst();
    const QList<QByteArray> parts = requestLine.split(' ');
    // Each single space splits, so a doubled space gives a fourth part and is refused.
    if (parts.size() != 3 || parts.at(2) != "HTTP/1.0")
        return QStringLiteral("request line %1 is not \"<method> <target> HTTP/1.0\"")
            .arg(visible(requestLine));
    const QByteArray& method = parts.at(0);
    const QByteArray& target = parts.at(1);
    // Any POST is read as a login, whatever its target; readLogin() checks the target itself. The
    // form matters only here.
    if (method == "POST") {
        const QString problem = readLogin(target, lines, form, host, request);
        return problem.isEmpty() ? problem : QStringLiteral("login request: ") + problem;
    }
    const QByteArray page = "http://" + host + "/aic?";
    if (method != "GET" || !target.startsWith(page))
        return QStringLiteral("request line %1 names no gateway page").arg(visible(requestLine));
    const QByteArray query = target.mid(page.size());
    // The first key alone picks the reader, which then checks the whole list, this key included.
    if (query.startsWith("jsessionid=")) {
        const QString problem = readConfirm(query, lines, host, request);
        return problem.isEmpty() ? problem : QStringLiteral("confirmation request: ") + problem;
    }
    // The closing "&" belongs to the match: a longer name that merely starts like this one names
    // no page.
    if (query.startsWith("req=AicWebSMS.sendSMS&")) {
        const QString problem = readSend(query, lines, host, request);
        return problem.isEmpty() ? problem : QStringLiteral("send request: ") + problem;
    }
    return QStringLiteral("request line %1 names no gateway page").arg(visible(requestLine));
}

// The problem of the bytes received so far; fills in the frame once the request is complete.
QString frame(const QByteArray& received, FramedRequest* framed)
{
    const qsizetype headEnd = received.indexOf(blankLine);
    // Until the blank line has come, everything received counts as header block, so a wrong line
    // end is reported at once and not only when the block is complete.
    const qsizetype headSize = headEnd < 0 ? received.size() : headEnd + blankLine.size();
    for (qsizetype i = 0; i < headSize; ++i) {
        const char c = received.at(i);
        if (c == '\n' && (i == 0 || received.at(i - 1) != '\r'))
            return QStringLiteral("bare LF at byte %1 of the header block").arg(i);
        // A CR that is the last byte so far is left alone, since its LF may come with the next
        // bytes.
        if (c == '\r' && i + 1 < headSize && received.at(i + 1) != '\n')
            return QStringLiteral("bare CR at byte %1 of the header block").arg(i);
    }
    if (headEnd < 0) {
        // Applies while the end of the block is not in sight: 65536 bytes still wait for more,
        // 65537 are refused.
        if (received.size() > maxHeaderBlock)
            return QStringLiteral("header block longer than %1 bytes").arg(maxHeaderBlock);
        return QString();
    }
    const QByteArray head = received.left(headEnd);
    const QByteArray body = received.mid(headSize);
    // Everything but a POST ends with its blank line. Other methods are framed here too and
    // refused later by parseRequest().
    if (!received.startsWith("POST ")) {
        if (!body.isEmpty())
            return QStringLiteral("%1 bytes after the header block of a request without a body")
                .arg(body.size());
        framed->head = head;
        framed->complete = true;
        return QString();
    }
    // The form data is followed by CR LF that Content-Length does not count.
    const QByteArray name = QByteArrayLiteral("\r\nContent-Length: ");
    // Starting the name with CR LF makes it match only at the beginning of a header line, never
    // inside another line's value. The spelling must match exactly.
    const qsizetype at = head.indexOf(name);
    if (at < 0)
        return QStringLiteral("login request without a Content-Length line");
    const QByteArray digits =
        head.mid(at + name.size(), head.indexOf('\r', at + name.size()) - at - name.size());
    bool isNumber = false;
    const qsizetype length = digits.toLongLong(&isNumber);
    // The first character is checked because toLongLong() also accepts a sign or leading spaces.
    // Nine digits at most keep the sums with the length below far from overflowing.
    if (!isNumber || digits.isEmpty() || digits.size() > 9 || digits.at(0) < '0' || digits.at(0) > '9')
        return QStringLiteral("Content-Length %1 is no byte count").arg(visible(digits));
    // Encoded form data holds no line end, so one inside the counted bytes shows that the length
    // is too large. With "a=b" CR LF and a length of 5, the CR at byte 3 is reported; without this
    // check the request would wait for bytes that never come.
    for (qsizetype i = 0; i < qMin(length, body.size()); ++i) {
        if (body.at(i) == '\r' || body.at(i) == '\n')
            return QStringLiteral(
                       "line end at byte %1 of the form data: Content-Length %2 counts more than the form")
                .arg(i)
                .arg(length);
    }
    // Up to two bytes behind the form: none while the form is still arriving, perhaps a lone CR.
    // Both are beginnings of CR LF and pass. With a length of 8 for a form of 10 bytes, the form's
    // last two bytes turn up here and are refused.
    const QByteArray after = body.mid(length, crLf.size());
    if (!crLf.startsWith(after))
        return QStringLiteral(
                   "the %1 bytes of form data are followed by %2, not CR LF (Content-Length too small?)")
            .arg(length)
            .arg(visible(after));
    // Not an error: the form or its CR LF has not fully arrived, so the frame stays incomplete.
    if (after.size() < crLf.size())
        return QString();
    if (body.size() > length + crLf.size())
        return QStringLiteral("%1 bytes after the form data").arg(body.size() - length - crLf.size());
    framed->head = head;
    // Without the CR LF, so the form's size equals the announced length, which readLogin()
    // compares again.
    framed->form = body.left(length);
    framed->complete = true;
    return QString();
}

} // namespace

FramedRequest frameRequest(const QByteArray& received)
{
    FramedRequest framed;
    framed.problem = frame(received, &framed);
    return framed;
}

// Takes the head as frameRequest() cuts it, without the blank line; with it, empty header lines
// would follow and fail the comparison. The host must be spelled as the client spells it, since it
// is compared inside the target, the headers and the form values.
CheckedRequest checkRequest(const QByteArray& head, const QByteArray& form, const QByteArray& host)
{
    CheckedRequest checked;
    checked.problem = parseRequest(head, form, host, &checked.request);
    return checked;
}

} // namespace kovasim::sim
