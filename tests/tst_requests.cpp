#include "core/Windows1252.h"
#include "session/Message.h"
#include "session/Requests.h"
#include "TestFiles.h"

#include <QtTest>

using namespace kovasim;

namespace {

const QByteArray host = QByteArrayLiteral("websms.kovasim.example");
const QByteArray cookie = QByteArrayLiteral("A1B2C3D4.node7");

const QByteArray acceptLine = QByteArrayLiteral(
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n");

SendOrder loginOrder(const QString& login, const QString& password)
{
    SendOrder order;
    order.login = login;
    order.password = password;
    return order;
}

// The message typed with these lines, Enter after each but the last.
SendOrder sendOrder(const QString& prefix, const QString& number, const QStringList& lines)
{
    SendOrder order;
    order.prefix = prefix;
    order.number = number;
    order.message = lines.join(QLatin1Char('\n'));
    return order;
}

// Line `index` of a request, without its "\r\n".
QByteArray requestLine(const QByteArray& request, int index)
{
    return request.split('\n').value(index).chopped(1);
}

} // namespace

class TestRequests : public QObject
{
    Q_OBJECT

private slots:
    void percentEncode_data();
    void percentEncode();
    void encodedMessage_data();
    void encodedMessage();
    void everyCharacterOfTheCodePageArrivesAsItself();
    void windows1252_data();
    void windows1252();
    void windows1252EveryByteRoundTrips();

    void loginRequestGolden();
    void loginFormData_data();
    void loginFormData();
    void confirmRequestGolden();
    void confirmRequestValues_data();
    void confirmRequestValues();
    void sendRequestWorkedExample();
    void sendRequestValues_data();
    void sendRequestValues();
};

void TestRequests::percentEncode_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("unreserved pass") << QByteArrayLiteral("AZaz09-._~") << QByteArrayLiteral("AZaz09-._~");
    QTest::newRow("blank is %20, never +") << QByteArrayLiteral("Hallo Welt") << QByteArrayLiteral("Hallo%20Welt");
    QTest::newRow("percent") << QByteArrayLiteral("50% mehr") << QByteArrayLiteral("50%25%20mehr");
    QTest::newRow("hash and angles") << QByteArrayLiteral("#1 <b>") << QByteArrayLiteral("%231%20%3Cb%3E");
    QTest::newRow("star") << QByteArrayLiteral("*") << QByteArrayLiteral("%2A");
    QTest::newRow("umlauts upper-case hex") << QByteArrayLiteral("Gr\xFC\xDF" "e") << QByteArrayLiteral("Gr%FC%DFe");
    QTest::newRow("a-umlaut") << QByteArrayLiteral("\xE4") << QByteArrayLiteral("%E4");
    QTest::newRow("query delimiters") << QByteArrayLiteral("a&b=c+d") << QByteArrayLiteral("a%26b%3Dc%2Bd");
    QTest::newRow("question, slash, semicolon, quote") << QByteArrayLiteral("?/;\"") << QByteArrayLiteral("%3F%2F%3B%22");
    QTest::newRow("control bytes") << bytes("\x00\x09\x0A\x0D\x1F") << QByteArrayLiteral("%00%09%0A%0D%1F");
    QTest::newRow("DEL") << QByteArrayLiteral("\x7F") << QByteArrayLiteral("%7F");
    QTest::newRow("0x80 and 0xFF") << QByteArrayLiteral("\x80\xFF") << QByteArrayLiteral("%80%FF");
    // clang-format on
}

void TestRequests::percentEncode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(kovasim::percentEncode(input), expected);
}

void TestRequests::encodedMessage_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty field") << QString() << QByteArray();
    QTest::newRow("only Enter: one empty line") << QStringLiteral("\n") << QByteArrayLiteral("%0D");
    QTest::newRow("two lines") << QStringLiteral("Hallo Welt\n50% mehr") << QByteArrayLiteral("Hallo%20Welt%0D50%25%20mehr%0D");
    QTest::newRow("ends with Enter: no extra line") << QStringLiteral("Hallo\n") << QByteArrayLiteral("Hallo%0D");
    QTest::newRow("empty line in the middle") << QStringLiteral("a\n\nb") << QByteArrayLiteral("a%0D%0Db%0D");
    QTest::newRow("CR LF from a file") << QStringLiteral("a\r\nb") << QByteArrayLiteral("a%0Db%0D");
    QTest::newRow("paragraph and line separators") << QStringLiteral("a\u2029b\u2028c") << QByteArrayLiteral("a%0Db%0Dc%0D");
    QTest::newRow("umlauts") << QStringLiteral("Grüße") << QByteArrayLiteral("Gr%FC%DFe%0D");
    QTest::newRow("euro sign") << QStringLiteral("5 €") << QByteArrayLiteral("5%20%80%0D");
    QTest::newRow("no-break space stays itself") << QStringLiteral("5\u00A0€") << QByteArrayLiteral("5%A0%80%0D");
    QTest::newRow("soft hyphen stays itself") << QStringLiteral("Ab\u00ADsatz") << QByteArrayLiteral("Ab%ADsatz%0D");
    QTest::newRow("outside the code page") << QStringLiteral("a中b") << QByteArrayLiteral("a%3Fb%0D");
    QTest::newRow("character outside the basic plane is one ?") << QStringLiteral("x😀y") << QByteArrayLiteral("x%3Fy%0D");
    // clang-format on
}

void TestRequests::encodedMessage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(kovasim::encodedMessage(text), expected);
}

// Every character the code page holds goes out as its own byte, none as "?", and none is marked.
void TestRequests::everyCharacterOfTheCodePageArrivesAsItself()
{
    QByteArray printable;
    for (int value = 0x20; value < 0x100; ++value) {
        if (value != 0x7F)
            printable.append(static_cast<char>(value));
    }
    const QString text = fromWindows1252(printable);
    QCOMPARE(messageBytes(text), printable + '\r');
    QVERIFY(unsupportedCharacters(text).isEmpty());
    QCOMPARE(messageLength(text), printable.size() + 1);
}

void TestRequests::windows1252_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("decodesBack");

    QTest::newRow("ascii") << QStringLiteral("Hallo 123") << QByteArrayLiteral("Hallo 123") << true;
    QTest::newRow("euro") << QStringLiteral("€") << QByteArrayLiteral("\x80") << true;
    QTest::newRow("a-umlaut") << QStringLiteral("ä") << QByteArrayLiteral("\xE4") << true;
    QTest::newRow("y-diaeresis") << QStringLiteral("ÿ") << QByteArrayLiteral("\xFF") << true;
    QTest::newRow("S-caron and quotes") << QStringLiteral("Š„“”") << QByteArrayLiteral("\x8A\x84\x93\x94") << true;
    QTest::newRow("undefined byte keeps its value") << QString(QChar(0x81)) << QByteArrayLiteral("\x81") << true;
    QTest::newRow("C1 control the code page replaces") << QString(QChar(0x80)) << QByteArrayLiteral("?") << false;
    QTest::newRow("CJK") << QStringLiteral("中") << QByteArrayLiteral("?") << false;
    QTest::newRow("surrogate pair is one character") << QStringLiteral("😀") << QByteArrayLiteral("?") << false;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArrayLiteral("?") << false;
    // clang-format on
}

void TestRequests::windows1252()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, decodesBack);

    QCOMPARE(toWindows1252(text), bytes);
    if (decodesBack)
        QCOMPARE(fromWindows1252(bytes), text);
}

void TestRequests::windows1252EveryByteRoundTrips()
{
    QByteArray everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte.append(static_cast<char>(value));

    const QString decoded = fromWindows1252(everyByte);
    QCOMPARE(decoded.size(), 256);
    QCOMPARE(toWindows1252(decoded), everyByte);
}

void TestRequests::loginRequestGolden()
{
    const QByteArray expected = QByteArrayLiteral(
        "POST http://websms.kovasim.example/aic HTTP/1.0\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
        "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n"
        "Referer: http://websms.kovasim.example/aic?req=Login.misc&form=../login/singleLogin.jsp&main=true"
        "&currItem=login\r\n"
        "Accept-Language: de-at\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Proxy-Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
        "Host: websms.kovasim.example\r\n"
        "Content-Length: 223\r\n"
        "Pragma: no-cache\r\n"
        "\r\n"
        "msisdn2=06501234567&pin=geheim&formDescr=http%3A%2F%2Fwebsms.kovasim.example%3A80%2Fde%2Fjsp%2Flogin"
        "%2FsingleLogin.jsp%240.3%2FloginForm%2FloginBut.x&req=Login.misc&form=..%2Flogin%2FsingleLogin.jsp"
        "&main=true&currItem=login\r\n");

    const QByteArray request =
        buildLoginRequest(loginOrder(QStringLiteral("06501234567"), QStringLiteral("geheim")), host);
    QCOMPARE(request, expected);
}

void TestRequests::loginFormData_data()
{
    // clang-format off
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QByteArray>("formStart");

    QTest::newRow("plain") << QStringLiteral("06501234567") << QStringLiteral("geheim") << QByteArrayLiteral("223") << QByteArrayLiteral("msisdn2=06501234567&pin=geheim&");
    QTest::newRow("one more password byte") << QStringLiteral("06501234567") << QStringLiteral("geheim1") << QByteArrayLiteral("224") << QByteArrayLiteral("msisdn2=06501234567&pin=geheim1&");
    QTest::newRow("one more login byte") << QStringLiteral("065012345678") << QStringLiteral("geheim") << QByteArrayLiteral("224") << QByteArrayLiteral("msisdn2=065012345678&pin=geheim&");
    QTest::newRow("password with & and blank counted encoded") << QStringLiteral("06501234567") << QStringLiteral("a& b") << QByteArrayLiteral("225") << QByteArrayLiteral("msisdn2=06501234567&pin=a%26%20b&");
    QTest::newRow("password outside the code page") << QStringLiteral("06501234567") << QStringLiteral("p中") << QByteArrayLiteral("221") << QByteArrayLiteral("msisdn2=06501234567&pin=p%3F&");
    QTest::newRow("empty login and password") << QString() << QString() << QByteArrayLiteral("206") << QByteArrayLiteral("msisdn2=&pin=&");
    // clang-format on
}

void TestRequests::loginFormData()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, formStart);

    const QByteArray request = buildLoginRequest(loginOrder(login, password), host);
    const QByteArray headerEnd = QByteArrayLiteral("Pragma: no-cache\r\n\r\n");
    const qsizetype bodyStart = request.indexOf(headerEnd) + headerEnd.size();
    const QByteArray body = request.mid(bodyStart);

    QCOMPARE(requestLine(request, 8), QByteArrayLiteral("Content-Length: ") + contentLength);
    QVERIFY2(body.startsWith(formStart), body.constData());
    QVERIFY(body.endsWith(QByteArrayLiteral("&currItem=login\r\n")));
    // The "\r\n" after the form data is on the wire but not counted.
    QCOMPARE(QByteArray::number(body.size() - 2), contentLength);
}

void TestRequests::confirmRequestGolden()
{
    const QByteArray expected = QByteArrayLiteral(
        "GET http://websms.kovasim.example/aic?jsessionid=A1B2C3D4.node7&req=Login.singleLogin"
        "&go=http%3A%2F%2Fwebsms.kovasim.example%2Faic%3Freq%3DShared.misc%26form%3D..%2Fshared%2Fmain.jsp"
        "&go_after_error=http%3A%2F%2Fwebsms.kovasim.example%2Faic%3Freq%3DLogin.misc%26form%3D..%2Flogin"
        "%2FsingleLogin.jsp%26success%3Dfalse&natcode=0043&msisdn2=06501234567&pin=geheim HTTP/1.0\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
        "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n"
        "Accept-Language: de-at\r\n"
        "Proxy-Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
        "Host: websms.kovasim.example\r\n"
        "Cookie: A1B2C3D4.node7\r\n"
        "\r\n");

    const QByteArray request = buildConfirmRequest(
        loginOrder(QStringLiteral("06501234567"), QStringLiteral("geheim")), host, cookie);
    QCOMPARE(request, expected);
}

void TestRequests::confirmRequestValues_data()
{
    // clang-format off
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("sessionCookie");
    QTest::addColumn<QByteArray>("queryCookie");
    QTest::addColumn<QByteArray>("queryTail");
    QTest::addColumn<QByteArray>("cookieLine");

    QTest::newRow("empty cookie") << QStringLiteral("geheim") << QByteArray() << QByteArrayLiteral("jsessionid=&req=Login.singleLogin&") << QByteArrayLiteral("&msisdn2=06501234567&pin=geheim HTTP/1.0") << QByteArrayLiteral("Cookie: ");
    QTest::newRow("cookie with &") << QStringLiteral("geheim") << QByteArrayLiteral("a&b=c") << QByteArrayLiteral("jsessionid=a%26b%3Dc&req=Login.singleLogin&") << QByteArrayLiteral("&msisdn2=06501234567&pin=geheim HTTP/1.0") << QByteArrayLiteral("Cookie: a&b=c");
    QTest::newRow("cookie with line end bytes") << QStringLiteral("geheim") << bytes("x\r\nEvil: 1\0y") << QByteArrayLiteral("jsessionid=x%0D%0AEvil%3A%201%00y&req=Login.singleLogin&") << QByteArrayLiteral("&msisdn2=06501234567&pin=geheim HTTP/1.0") << QByteArrayLiteral("Cookie: xEvil: 1y");
    QTest::newRow("password with & and blank") << QStringLiteral("a& b") << cookie << QByteArrayLiteral("jsessionid=A1B2C3D4.node7&req=") << QByteArrayLiteral("&msisdn2=06501234567&pin=a%26%20b HTTP/1.0") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("password with umlaut") << QStringLiteral("pässwort") << cookie << QByteArrayLiteral("jsessionid=A1B2C3D4.node7&req=") << QByteArrayLiteral("&msisdn2=06501234567&pin=p%E4sswort HTTP/1.0") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    // clang-format on
}

void TestRequests::confirmRequestValues()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, sessionCookie);
    QFETCH(QByteArray, queryCookie);
    QFETCH(QByteArray, queryTail);
    QFETCH(QByteArray, cookieLine);

    const QByteArray request =
        buildConfirmRequest(loginOrder(QStringLiteral("06501234567"), password), host, sessionCookie);
    const QByteArray firstLine = requestLine(request, 0);
    QVERIFY2(firstLine.contains(queryCookie), firstLine.constData());
    QVERIFY2(firstLine.endsWith(queryTail), firstLine.constData());
    QVERIFY(request.endsWith(QByteArrayLiteral("\r\n") + cookieLine + QByteArrayLiteral("\r\n\r\n")));
    // However odd the cookie, the request keeps its seven lines and the empty line after them.
    QCOMPARE(request.count('\n'), 8);
    QCOMPARE(request.count('\r'), 8);
}

void TestRequests::sendRequestWorkedExample()
{
    const QByteArray expected = QByteArrayLiteral(
        "GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567"
        "&msg=Hallo%20Welt%0D50%25%20mehr%0D HTTP/1.0\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
        "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n"
        "Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567"
        "&msg=&msg=Hallo%20Welt%0D50%25%20mehr%0D&counter=155"
        "&formDescr=http%3A%2F%2Fwebsms.kovasim.example%3A80%2Fde%2Fjsp%2Fwebsms%2FcomposeSMS.jsp%240.1%2Fsms"
        "%2Fsubmitimage.x&req=AicWebSMS.misc&form=..%2Fwebsms%2FcomposeSMS.jsp&currComp=websms\r\n"
        "Accept-Language: de-at\r\n"
        "Proxy-Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
        "Host: websms.kovasim.example\r\n"
        "Cookie: A1B2C3D4.node7\r\n"
        "\r\n");

    const QByteArray request =
        buildSendRequest(sendOrder(QStringLiteral("0043650"), QStringLiteral("1234567"),
                                   {QStringLiteral("Hallo Welt"), QStringLiteral("50% mehr")}),
                         host, cookie);
    QCOMPARE(request, expected);
}

void TestRequests::sendRequestValues_data()
{
    // clang-format off
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("sessionCookie");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::addColumn<QByteArray>("refererStart");
    QTest::addColumn<QByteArray>("cookieLine");

    const QString prefix = QStringLiteral("0043650");
    const QString number = QStringLiteral("1234567");

    QTest::newRow("empty message") << prefix << number << QStringList() << cookie << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg= HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=&counter=155&formDescr=") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("empty cookie") << prefix << number << QStringList{QStringLiteral("Hi")} << QByteArray() << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg=Hi%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=Hi%0D&counter=155&formDescr=") << QByteArrayLiteral("Cookie: ");
    QTest::newRow("wrapped lines and an empty line") << prefix << number << QStringList{QStringLiteral("Ein langer "), QStringLiteral("Absatz der "), QStringLiteral("umbricht"), QString(), QStringLiteral("Ende")} << cookie << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg=Ein%20langer%20%0DAbsatz%20der%20%0Dumbricht%0D%0DEnde%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=Ein%20langer%20%0DAbsatz%20der%20%0Dumbricht%0D%0DEnde%0D&counter=155&") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("umlauts") << prefix << number << QStringList{QStringLiteral("Grüße")} << cookie << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg=Gr%FC%DFe%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=Gr%FC%DFe%0D&counter=155&") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("query delimiters in the message") << prefix << number << QStringList{QStringLiteral("Tom & Jerry"), QStringLiteral("1+1=2?")} << cookie << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg=Tom%20%26%20Jerry%0D1%2B1%3D2%3F%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=Tom%20%26%20Jerry%0D1%2B1%3D2%3F%0D&counter=155&") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("character outside the code page") << prefix << number << QStringList{QStringLiteral("Hi 中")} << cookie << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg=Hi%20%3F%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=Hi%20%3F%0D&counter=155&") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("recipient with delimiters encoded in both places") << QStringLiteral("+43 650") << QStringLiteral("12&x=1") << QStringList{QStringLiteral("Hi")} << cookie << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=%2B43%20650&recipient=12%26x%3D1&msg=Hi%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=%2B43%20650&recipient=12%26x%3D1&msg=&msg=Hi%0D&counter=155&") << QByteArrayLiteral("Cookie: A1B2C3D4.node7");
    QTest::newRow("cookie with & goes unchanged into the header") << prefix << number << QStringList{QStringLiteral("Hi")} << QByteArrayLiteral("s=1&t=2") << QByteArrayLiteral("GET http://websms.kovasim.example/aic?req=AicWebSMS.sendSMS&precode=0043650&recipient=1234567&msg=Hi%0D HTTP/1.0") << QByteArrayLiteral("Referer: http://websms.kovasim.example/aic?precode=0043650&recipient=1234567&msg=&msg=Hi%0D&counter=155&") << QByteArrayLiteral("Cookie: s=1&t=2");
    // clang-format on
}

void TestRequests::sendRequestValues()
{
    QFETCH(QString, prefix);
    QFETCH(QString, number);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, sessionCookie);
    QFETCH(QByteArray, firstLine);
    QFETCH(QByteArray, refererStart);
    QFETCH(QByteArray, cookieLine);

    const QByteArray request = buildSendRequest(sendOrder(prefix, number, lines), host, sessionCookie);
    QCOMPARE(requestLine(request, 0), firstLine);
    QCOMPARE(requestLine(request, 1) + QByteArrayLiteral("\r\n"), acceptLine);
    const QByteArray referer = requestLine(request, 2);
    QVERIFY2(referer.startsWith(refererStart), referer.constData());
    QVERIFY(referer.endsWith(QByteArrayLiteral("&currComp=websms")));
    QCOMPARE(requestLine(request, 6), QByteArrayLiteral("Host: websms.kovasim.example"));
    QCOMPARE(requestLine(request, 7), cookieLine);
    QVERIFY(request.endsWith(QByteArrayLiteral("\r\n\r\n")));
    QCOMPARE(request.count('\n'), 9);
}

QTEST_APPLESS_MAIN(TestRequests)
#include "tst_requests.moc"
