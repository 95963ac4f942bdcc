/*
 * Checks the functions that read a server's HTTP reply and the collector that gathers such a reply
 * piece by piece. The functions split a text into lines and take the cookie or the result value
 * from it; the collector, reset for a Login or a Send reply, holds bytes only until they settle
 * the answer, and sendVerdict() then tells Sent, Refused and Unknown apart. Most collector tests
 * go through collect(), which can cut one reply at many places to show that the outcome does not
 * depend on them. Every test calls reset() with a kind before its first append().
 */
#include "ReplyInspection.h"
#include "session/Replies.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace kovasim;

namespace {

using Lines = QList<QByteArray>;

// Feeds a reply in pieces of `pieceSize` bytes (the whole reply for 0) until the collector is ready.
ReplyCollector collect(ReplyCollector::Kind kind, const QByteArray& reply, qsizetype pieceSize)
{
    ReplyCollector collector;
    collector.reset(kind);
    // The step is at least 1, so the loop moves on; an empty reply skips the loop, and the
    // collector comes back as reset() left it.
    const qsizetype step = pieceSize > 0 ? pieceSize : qMax<qsizetype>(reply.size(), 1);
    // mid() shortens the last piece where fewer than step bytes are left: 10 bytes in steps of 7
    // arrive as 7 and 3.
    for (qsizetype at = 0; at < reply.size() && !hasDecided(collector); at += step)
        collector.append(reply.mid(at, step));
    return collector;
}

} // namespace

// QTest runs each slot once for every row that the slot of the same name with _data has added.
class TestReplies : public QObject
{
    Q_OBJECT

private slots:
    void replyLines_data();
    void replyLines();
    void extractCookie_data();
    void extractCookie();
    void resultValue_data();
    void resultValue();

    void collectorReadiness_data();
    void collectorReadiness();
    void sendVerdictWhereTheReplyEnds_data();
    void sendVerdictWhereTheReplyEnds();
    void collectorCutsAtCap();
    void collectorIgnoresBytesAfterReady();
    void collectorResetStartsAfresh();
    void collectorIsLinearInPieces_data();
    void collectorIsLinearInPieces();
};

// CR LF is one line end, and so is a CR or an LF alone. An end closes a line without opening the
// next, so a text that finishes with one has no empty last line. A NUL closes the whole text.
void TestReplies::replyLines_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Lines>("lines");

    QTest::newRow("empty text") << QByteArray() << Lines();
    QTest::newRow("CR LF") << QByteArrayLiteral("a\r\nb\r\n") << Lines{"a", "b"};
    QTest::newRow("LF only") << QByteArrayLiteral("a\nb\n") << Lines{"a", "b"};
    QTest::newRow("CR only") << QByteArrayLiteral("a\rb\r") << Lines{"a", "b"};
    // Only CR followed by LF is a pair. Here the LF closes "a" and the CR then closes an empty
    // line.
    QTest::newRow("LF CR is two ends") << QByteArrayLiteral("a\n\rb") << Lines{"a", "", "b"};
    QTest::newRow("CR CR is two ends") << QByteArrayLiteral("a\r\rb") << Lines{"a", "", "b"};
    QTest::newRow("header block end") << QByteArrayLiteral("HTTP/1.0 200 OK\r\nX: y\r\n\r\nbody") << Lines{"HTTP/1.0 200 OK", "X: y", "", "body"};
    QTest::newRow("no line after a final end") << QByteArrayLiteral("a\r\n") << Lines{"a"};
    QTest::newRow("last line without end") << QByteArrayLiteral("a\r\nb") << Lines{"a", "b"};
    // One end closes one empty line, unlike the empty text, which has no line at all.
    QTest::newRow("only a line end") << QByteArrayLiteral("\r\n") << Lines{""};
    QTest::newRow("leading empty lines") << QByteArrayLiteral("\n\na") << Lines{"", "", "a"};
    QTest::newRow("NUL ends the text") << bytes("a\r\nb\0c\r\nd") << Lines{"a", "b"};
    // The CR has already closed "a", and the LF behind the NUL is not read, so neither an empty
    // line nor "b" follows.
    QTest::newRow("NUL right after CR") << bytes("a\r\0\nb") << Lines{"a"};
    QTest::newRow("NUL first") << bytes("\0a\r\n") << Lines();
    QTest::newRow("blanks are kept") << QByteArrayLiteral(" a \r\n") << Lines{" a "};
    // clang-format on
}

void TestReplies::replyLines()
{
    QFETCH(QByteArray, reply);
    QFETCH(Lines, lines);
    // The namespace must be named: inside this class the plain name finds the test slot, not the
    // function under test. The same holds for extractCookie and resultValue below.
    QCOMPARE(kovasim::replyLines(reply), lines);
}

// A cookie line starts with exactly "Set-cookie: ", letter case and one blank included, and its
// cookie runs up to the first ";". Found and empty are different answers: a cookie line without
// ";" is found, with an empty cookie.
void TestReplies::extractCookie_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("cookie");

    QTest::newRow("cookie up to ;") << QByteArrayLiteral("HTTP/1.0 200 OK\r\nSet-cookie: ABC123; path=/\r\n\r\n") << true << QByteArrayLiteral("ABC123");
    // The prefix takes the first of the two blanks; the second belongs to the cookie, as does the
    // one before the ";".
    QTest::newRow("blanks inside kept") << QByteArrayLiteral("Set-cookie:  a b ;x\r\n") << true << QByteArrayLiteral(" a b ");
    QTest::newRow("no ; gives the empty cookie") << QByteArrayLiteral("Set-cookie: ABC123\r\n") << true << QByteArray();
    QTest::newRow("exactly the prefix") << QByteArrayLiteral("Set-cookie: ") << true << QByteArray();
    QTest::newRow("first cookie line wins") << QByteArrayLiteral("Set-cookie: first;\r\nSet-cookie: second;\r\n") << true << QByteArrayLiteral("first");
    // The search stops at the first cookie line whatever it yields, so the later line with a
    // proper cookie does not help.
    QTest::newRow("first wins even without ;") << QByteArrayLiteral("Set-cookie: first\nSet-cookie: second;\n") << true << QByteArray();
    QTest::newRow("LF and CR line ends") << QByteArrayLiteral("HTTP/1.0 200 OK\rSet-cookie: k;\r") << true << QByteArrayLiteral("k");
    QTest::newRow("capital C is no cookie line") << QByteArrayLiteral("Set-Cookie: ABC;\r\n") << false << QByteArray();
    QTest::newRow("no blank after colon") << QByteArrayLiteral("Set-cookie:ABC;\r\n") << false << QByteArray();
    QTest::newRow("shorter than the prefix") << QByteArrayLiteral("Set-cookie:") << false << QByteArray();
    QTest::newRow("prefix not at line start") << QByteArrayLiteral(" Set-cookie: ABC;\r\n") << false << QByteArray();
    QTest::newRow("look-alike before the real line") << QByteArrayLiteral("Set-Cookie: no;\r\nSet-cookie: yes;\r\n") << true << QByteArrayLiteral("yes");
    QTest::newRow("no cookie line") << QByteArrayLiteral("HTTP/1.0 200 OK\r\n\r\n") << false << QByteArray();
    QTest::newRow("empty reply") << QByteArray() << false << QByteArray();
    QTest::newRow("cookie after a NUL is not seen") << bytes("x\0\r\nSet-cookie: a;\r\n") << false << QByteArray();
    // clang-format on
}

void TestReplies::extractCookie()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, found);
    QFETCH(QByteArray, cookie);

    const std::optional<QByteArray> extracted = kovasim::extractCookie(reply);
    QCOMPARE(extracted.has_value(), found);
    // An optional without a value must not be dereferenced, so the cookie is compared only where
    // one is expected.
    if (found)
        QCOMPARE(*extracted, cookie);
}

// The value lies between the first "result=" of a line, wherever it stands there, and the next
// "&". Only the first line with "result=" is looked at, and the message counts as sent only if the
// value is exactly "0".
void TestReplies::resultValue_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("sent");

    QTest::newRow("0& is sent") << QByteArrayLiteral("HTTP/1.0 200 OK\r\n\r\nresult=0&id=7\r\n") << QByteArrayLiteral("0") << true;
    // The "&" is part of the proof: without it the value is empty, even though the line shows a 0.
    QTest::newRow("0 without & fails") << QByteArrayLiteral("result=0\r\n") << QByteArray() << false;
    QTest::newRow("0 without & at text end fails") << QByteArrayLiteral("result=0") << QByteArray() << false;
    // The value is compared as text, not as a number, so "00" and " 0" are refused although both
    // would convert to 0.
    QTest::newRow("00& fails") << QByteArrayLiteral("result=00&") << QByteArrayLiteral("00") << false;
    QTest::newRow("blank 0& fails") << QByteArrayLiteral("result= 0&") << QByteArrayLiteral(" 0") << false;
    QTest::newRow("1& fails") << QByteArrayLiteral("result=1&") << QByteArrayLiteral("1") << false;
    QTest::newRow("empty value fails") << QByteArrayLiteral("result=&") << QByteArray() << false;
    QTest::newRow("inside a longer word") << QByteArrayLiteral("xresult=0&") << QByteArrayLiteral("0") << true;
    // The "&" after "a=1" comes before "result=" and ends nothing; the value runs from the first
    // "result=" to the "&" behind its 0.
    QTest::newRow("first result= of the line") << QByteArrayLiteral("a=1&result=0&result=1&") << QByteArrayLiteral("0") << true;
    QTest::newRow("only the first result line counts") << QByteArrayLiteral("result=1&\r\nresult=0&\r\n") << QByteArrayLiteral("1") << false;
    QTest::newRow("first result line without & hides a later one") << QByteArrayLiteral("result=0\nresult=0&\n") << QByteArray() << false;
    QTest::newRow("case matters") << QByteArrayLiteral("Result=0&") << QByteArray() << false;
    QTest::newRow("no result line") << QByteArrayLiteral("HTTP/1.0 200 OK\r\n\r\nok") << QByteArray() << false;
    QTest::newRow("empty reply") << QByteArray() << QByteArray() << false;
    QTest::newRow("result after a NUL is not seen") << bytes("x\0result=0&") << QByteArray() << false;
    // clang-format on
}

// No result line, a line without "&" and "result=&" all give an empty value, and the comparison
// does not tell them apart; for isSmsSent() they are the same failure.
void TestReplies::resultValue()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, value);
    QFETCH(bool, sent);

    QCOMPARE(kovasim::resultValue(reply), value);
    QCOMPARE(isSmsSent(reply), sent);
}

// Login is settled by a cookie line's ";" or end, by the empty line closing the final header, or
// by a NUL. Send is settled by the "&" or the line end after "result=", by a body of its announced
// length, or by a NUL. The held text stops at the very byte that settled it.
void TestReplies::collectorReadiness_data()
{
    // clang-format off
    QTest::addColumn<ReplyCollector::Kind>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ready");
    // The text held once every piece that could matter has been appended.
    QTest::addColumn<QByteArray>("held");

    using Kind = ReplyCollector::Kind;
    // Ends after a field's CR LF, without the empty line that would close the header, so a row can
    // add further fields or close it.
    const QByteArray header = QByteArrayLiteral("HTTP/1.0 200 OK\r\nServer: sim\r\n");

    QTest::newRow("login: cookie line ended by CR LF") << Kind::Login << header + QByteArrayLiteral("Set-cookie: abc; path=/\r\nX: 1\r\n\r\n") << true << header + QByteArrayLiteral("Set-cookie: abc;");
    QTest::newRow("login: cookie line ended by LF") << Kind::Login << QByteArrayLiteral("A\nSet-cookie: abc;\nmore") << true << QByteArrayLiteral("A\nSet-cookie: abc;");
    // Once the ";" has come, nothing later in the line can change the cookie.
    QTest::newRow("login: cookie line without its end") << Kind::Login << header + QByteArrayLiteral("Set-cookie: abc;") << true << header + QByteArrayLiteral("Set-cookie: abc;");
    QTest::newRow("login: cookie line without its end or a ;") << Kind::Login << header + QByteArrayLiteral("Set-cookie: abc") << false << header + QByteArrayLiteral("Set-cookie: abc");
    // The CR ends the line and so settles an empty cookie; its LF and the second cookie line are
    // no longer taken in.
    QTest::newRow("login: cookie line without ; ended") << Kind::Login << QByteArrayLiteral("Set-cookie: abc\r\nSet-cookie: x;\r\n") << true << QByteArrayLiteral("Set-cookie: abc\r");
    // The blank after the colon is missing, so this is no cookie line and its ";" settles nothing.
    QTest::newRow("login: ; of a line that only looks like one") << Kind::Login << QByteArrayLiteral("Set-cookie:x;\r\n") << false << QByteArrayLiteral("Set-cookie:x;\r\n");
    QTest::newRow("login: look-alike is not enough") << Kind::Login << QByteArrayLiteral("Set-Cookie: abc;\r\nSet-cookie:x\r\n") << false << QByteArrayLiteral("Set-Cookie: abc;\r\nSet-cookie:x\r\n");
    // The CR of the empty line is enough; its LF is not waited for, and a cookie line in the body
    // is never reached.
    QTest::newRow("login: header end CR LF CR LF") << Kind::Login << header + QByteArrayLiteral("\r\nSet-cookie: body;\r\n") << true << header + QByteArrayLiteral("\r");
    QTest::newRow("login: header end LF LF") << Kind::Login << QByteArrayLiteral("A\nB\n\nSet-cookie: x;\n") << true << QByteArrayLiteral("A\nB\n\n");
    QTest::newRow("login: header end CR CR") << Kind::Login << QByteArrayLiteral("A\rB\r\rSet-cookie: x;\r") << true << QByteArrayLiteral("A\rB\r\r");
    // Read byte by byte, the LF after each CR must not count as an end of its own, or the first CR
    // LF would look like the end of the header.
    QTest::newRow("login: LF of CR LF is no empty line") << Kind::Login << QByteArrayLiteral("A\r\nB\r\n") << false << QByteArrayLiteral("A\r\nB\r\n");
    QTest::newRow("login: LF CR ends an empty line") << Kind::Login << QByteArrayLiteral("A\n\rSet-cookie: x;\r") << true << QByteArrayLiteral("A\n\r");
    QTest::newRow("login: NUL") << Kind::Login << bytes("A\r\nB\0Set-cookie: x;\r\n") << true << bytes("A\r\nB\0");
    QTest::newRow("login: nothing decisive") << Kind::Login << header << false << header;

    QTest::newRow("send: result line ended") << Kind::Send << header + QByteArrayLiteral("\r\nresult=0&id=1\r\nresult=1&\r\n") << true << header + QByteArrayLiteral("\r\nresult=0&");
    QTest::newRow("send: result line without its end") << Kind::Send << QByteArrayLiteral("\r\nresult=0") << false << QByteArrayLiteral("\r\nresult=0");
    // With the "&" the value is complete, so the collector need not wait for the line end, which
    // may come late or not at all.
    QTest::newRow("send: result line without its end, & come") << Kind::Send << QByteArrayLiteral("\r\nresult=0&") << true << QByteArrayLiteral("\r\nresult=0&");
    QTest::newRow("send: result line without & ended") << Kind::Send << QByteArrayLiteral("result=0\nresult=0&\n") << true << QByteArrayLiteral("result=0\n");
    // Only an "&" behind "result=" ends a value; the one before it leaves the reply open.
    QTest::newRow("send: & before result= does not decide") << Kind::Send << QByteArrayLiteral("a&result=0") << false << QByteArrayLiteral("a&result=0");
    QTest::newRow("send: result inside a word") << Kind::Send << QByteArrayLiteral("a\nxresult=1&\nresult=0&\n") << true << QByteArrayLiteral("a\nxresult=1&");
    // What settles a Login means nothing here: the result stands in the body, so the header's end
    // must not stop the collector.
    QTest::newRow("send: empty line and cookie line do not decide") << Kind::Send << header + QByteArrayLiteral("Set-cookie: a;\r\n\r\nok\r\n") << false << header + QByteArrayLiteral("Set-cookie: a;\r\n\r\nok\r\n");
    QTest::newRow("send: NUL") << Kind::Send << bytes("ok\0result=0&\n") << true << bytes("ok\0");

    // An interim answer is followed by the real one; a body of the length its header announced ends the reply.
    const QByteArray interim = QByteArrayLiteral("HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n");
    // The empty line after "100 Continue" closes only the interim block. Taken as the header's
    // end, it would hide the cookie that follows.
    QTest::newRow("login: an interim block's end is not the header's end") << Kind::Login << interim + header + QByteArrayLiteral("Set-cookie: a;\r\n") << true << interim + header + QByteArrayLiteral("Set-cookie: a;");
    QTest::newRow("login: the final block's end after an interim one") << Kind::Login << interim + header + QByteArrayLiteral("\r\nSet-cookie: x;\r\n") << true << interim + header + QByteArrayLiteral("\r");
    // If the interim block's length of 0 counted, the reply would be over before its real header
    // began, and the result would be lost.
    QTest::newRow("send: an interim block's length does not count") << Kind::Send << interim + header + QByteArrayLiteral("\r\nresult=0&") << true << interim + header + QByteArrayLiteral("\r\nresult=0&");
    // The four bytes are "o", "k", CR and LF. What follows lies beyond the announced length and is
    // not part of the reply, even though it looks like a success.
    QTest::newRow("send: body of its length, ended by CR LF") << Kind::Send << QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nok\r\nresult=0&") << true << QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nok\r\n");
    // With a length of 0 the reply is complete at the empty line's CR, so the held text ends there
    // and not after the LF.
    QTest::newRow("send: empty body, name in small letters") << Kind::Send << QByteArrayLiteral("HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\nresult=0&") << true << QByteArrayLiteral("HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r");
    // Only 4 of the 10 announced bytes have come, so the collector goes on waiting.
    QTest::newRow("send: body shorter than announced") << Kind::Send << QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nok\r\n") << false << QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nok\r\n");
    // clang-format on
}

void TestReplies::collectorReadiness()
{
    QFETCH(ReplyCollector::Kind, kind);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ready);
    QFETCH(QByteArray, held);

    auto whole = collect(kind, reply, 0);
    QCOMPARE(hasDecided(whole), ready);
    QCOMPARE(whole.text(), held);

    // Pieces of one byte split the reply at every place, also between CR and LF and inside
    // "result="; state that was lost between two appends would show here as a different held text.
    for (const qsizetype pieceSize : {1, 2, 7}) {
        auto pieces = collect(kind, reply, pieceSize);
        QCOMPARE(hasDecided(pieces), ready);
        QCOMPARE(pieces.text(), held);
        // The held text leaves out the rest of the reply, so the functions that read it must still
        // agree on what was collected in pieces and what came at once.
        QCOMPARE(kovasim::extractCookie(pieces.text()), kovasim::extractCookie(whole.text()));
        QCOMPARE(isSmsSent(pieces.text()), isSmsSent(whole.text()));
    }
}

// Lets QTest store the enum in a data column; the macro has to stand outside the class and after
// the enum's definition.
Q_DECLARE_METATYPE(ReplyCollector::Verdict)

void TestReplies::sendVerdictWhereTheReplyEnds_data()
{
    // clang-format off
    using Verdict = ReplyCollector::Verdict;
    QTest::addColumn<QByteArray>("reply"); // as far as it came before the connection ended
    QTest::addColumn<Verdict>("verdict");
    // Announces no length, so rows built on it cannot tell a whole reply from one that was cut
    // off.
    const QByteArray head = QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n");
    const QByteArray body = QByteArrayLiteral("<p>x</p>\r\n<input value=\"result=0&count=1\">\r\n");
    const auto withLength = [](qsizetype length) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    };
    // The body has 44 bytes and its "&" is at index 32, so left(32) ends in "result=0", left(31)
    // in "result=" and left(28) in "resu".
    const qsizetype cut = body.indexOf('&'); // the body up to its result value's "&"

    QTest::newRow("whole, no length") << head + body << Verdict::Sent;
    QTest::newRow("whole, its length") << withLength(body.size()) + body << Verdict::Sent;
    QTest::newRow("result 1, whole") << head + "result=1&\r\n" << Verdict::Refused;
    // Cut inside the result line with no length to say the reply was whole: the "&" may have been next.
    QTest::newRow("no length, cut after result=0") << head + body.left(cut) << Verdict::Unknown;
    QTest::newRow("no length, cut after result=") << head + body.left(cut - 1) << Verdict::Unknown;
    // "resu" is not yet a result line, and with no length announced nothing shows that the reply
    // was cut, so it counts as an answer without a result.
    QTest::newRow("no length, cut inside result=") << head + body.left(cut - 4) << Verdict::Refused;
    QTest::newRow("no length, cut after result=1") << head + "result=1" << Verdict::Refused;
    // Whatever might have followed, a value that begins with "00" can no longer become "0", so the
    // cut leaves no doubt.
    QTest::newRow("no length, cut after result=00") << head + "result=00" << Verdict::Refused;
    QTest::newRow("no length, cut after result= 0") << head + "result= 0" << Verdict::Refused;
    QTest::newRow("result=0 ended by a line end") << head + "result=0\r\n" << Verdict::Refused;
    // The size of 9 is given because a plain C string would end before the NUL, and the row would
    // then test a cut reply instead.
    QTest::newRow("result=0 ended by a NUL") << head + QByteArray("result=0\0", 9) << Verdict::Refused;
    QTest::newRow("result line in the header, cut") << QByteArrayLiteral("HTTP/1.0 200 OK\r\nX: result=0") << Verdict::Unknown;
    // A length announced and reached: the reply is whole, and a result value without "&" is none.
    QTest::newRow("its length reached inside the result line") << withLength(cut) + body << Verdict::Refused;
    // The header announces 44 bytes and only 32 came, so the reply is known to be incomplete and
    // the "&" may have been the next byte.
    QTest::newRow("short of its length, cut after result=0") << withLength(body.size()) + body.left(cut) << Verdict::Unknown;
    // The lengths are 32 and 44 and the body stops at 32: whole by the first, cut by the second.
    // As they contradict each other, the reply is not taken as whole.
    QTest::newRow("two lengths that disagree, cut after result=0") << "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(cut) + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(cut) << Verdict::Unknown;
    // Both say 32, so the collector stops before the "&" although the body goes on, and the value
    // without "&" counts as refused.
    QTest::newRow("two equal lengths, reached") << "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(cut) + "\r\ncontent-length: " + QByteArray::number(cut) + "\r\n\r\n" + body << Verdict::Refused;
    // "1x" must not be read as 1: the body would then end after its first byte, and the verdict
    // would be Refused instead of Unknown.
    QTest::newRow("a length that is no number, cut after result=0") << "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\n" + body.left(cut) << Verdict::Unknown;
    // Without a result line: only a reply known to have ended early is unknown.
    QTest::newRow("nothing at all") << QByteArray() << Verdict::Unknown;
    QTest::newRow("cut inside the header") << QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-") << Verdict::Unknown;
    QTest::newRow("an interim answer alone") << QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n") << Verdict::Unknown;
    // 3 of 100 bytes came, so a result line may still have been on its way; in the next row the
    // same 3 bytes are the whole body, and its lack of one is final.
    QTest::newRow("short of its length, no result line") << withLength(100) + "<p>" << Verdict::Unknown;
    QTest::newRow("of its length, no result line") << withLength(3) + "<p>" << Verdict::Refused;
    QTest::newRow("no length, no result line") << head + "<p>Fehler</p>\r\n" << Verdict::Refused;
    QTest::newRow("no HTTP, no result line") << QByteArrayLiteral("garbage\n\nmore") << Verdict::Refused;
    // clang-format on
}

// The same whether the reply came whole or in pieces of any size.
void TestReplies::sendVerdictWhereTheReplyEnds()
{
    QFETCH(QByteArray, reply);
    // Here 0 stands for the whole reply in one append.
    for (const qsizetype pieceSize : {0, 1, 3}) {
        const ReplyCollector collector = collect(ReplyCollector::Kind::Send, reply, pieceSize);
        QTEST(collector.sendVerdict(), "verdict");
    }
}

// The cap bounds the held text for both kinds, and reaching it settles the collector even where
// the text itself settled nothing.
void TestReplies::collectorCutsAtCap()
{
    const QByteArray longLine(ReplyCollector::cap + 100, 'x');
    for (const auto kind : {ReplyCollector::Kind::Login, ReplyCollector::Kind::Send}) {
        ReplyCollector collector;
        collector.reset(kind);
        QVERIFY(!collector.append(longLine.left(ReplyCollector::cap - 1)));
        // Of these 101 bytes only the first still fits; the append reports ready and the other 100
        // are dropped.
        QVERIFY(collector.append(longLine.mid(ReplyCollector::cap - 1)));
        QCOMPARE(collector.text().size(), ReplyCollector::cap);
        QVERIFY(hasDecided(collector));
    }
    // Cut by the cap before any result line, or inside one that could still say "0&": nobody knows.
    const QByteArray inside = "HTTP/1.0 200 OK\r\n\r\nresult=0" + QByteArray(ReplyCollector::cap, '0');
    // In the third reply the value is a long run of zeros, which can no longer become "0", so it
    // is refused in spite of the cut. The first two hold no result line before the cap, so their
    // answer stays unknown.
    for (const QByteArray& reply : {longLine, QByteArray("HTTP/1.0 200 OK\r\n\r\n") + longLine, inside}) {
        ReplyCollector collector;
        collector.reset(ReplyCollector::Kind::Send);
        QVERIFY(collector.append(reply));
        QCOMPARE(collector.sendVerdict(),
                 reply == inside ? ReplyCollector::Verdict::Refused : ReplyCollector::Verdict::Unknown);
    }
    ReplyCollector zero;
    zero.reset(ReplyCollector::Kind::Send);
    // The header has 19 bytes and "result=0" has 8, so with cap - 27 fillers between them the cap
    // falls right behind the 0. An "&" might have come next, so the verdict stays open.
    QVERIFY(zero.append("HTTP/1.0 200 OK\r\n\r\n" + QByteArray(ReplyCollector::cap - 27, 'x') + "result=0" +
                        longLine));
    QCOMPARE(zero.sendVerdict(), ReplyCollector::Verdict::Unknown);
}

void TestReplies::collectorIgnoresBytesAfterReady()
{
    ReplyCollector collector;
    collector.reset(ReplyCollector::Kind::Send);
    // The "&" settles the reply, so even the CR in this same piece is left out of the held text.
    QVERIFY(collector.append(QByteArrayLiteral("result=0&\r")));
    const QByteArray held = collector.text();

    // A late append still reports ready but adds nothing; the result of 1 in it must not change
    // the success already found.
    QVERIFY(collector.append(QByteArrayLiteral("\nresult=1&\r\n")));
    QVERIFY(hasDecided(collector));
    QCOMPARE(collector.text(), held);
    QVERIFY(isSmsSent(collector.text()));
}

void TestReplies::collectorResetStartsAfresh()
{
    ReplyCollector collector;
    collector.reset(ReplyCollector::Kind::Login);
    // Leaves the collector in the middle of a cookie line on purpose, so that reset() has a
    // half-read state to clear.
    QVERIFY(!collector.append(QByteArrayLiteral("A\r\nSet-cookie: old")));

    collector.reset(ReplyCollector::Kind::Send);
    QVERIFY(!hasDecided(collector));
    QVERIFY(collector.text().isEmpty());
    // Neither the line start nor the cookie line of the previous reply may leak into this one.
    QVERIFY(!collector.append(QByteArrayLiteral("x&")));
    // The line end comes first, so "result=" starts a new line after "x&", and the reply is
    // settled at its last byte.
    QVERIFY(collector.append(QByteArrayLiteral("\nresult=0&")));
    QCOMPARE(collector.text(), QByteArrayLiteral("x&\nresult=0&"));
}

void TestReplies::collectorIsLinearInPieces_data()
{
    // clang-format off
    QTest::addColumn<ReplyCollector::Kind>("kind");
    QTest::addColumn<QByteArray>("unit");

    QTest::newRow("login, one endless line") << ReplyCollector::Kind::Login << QByteArrayLiteral("x");
    QTest::newRow("send, one endless line") << ReplyCollector::Kind::Send << QByteArrayLiteral("x");
    // "resul" just misses "result=", so each of the many lines starts a match that fails and none
    // settles the reply before the cap.
    QTest::newRow("send, many short lines") << ReplyCollector::Kind::Send << QByteArrayLiteral("resul\r\n");
    // clang-format on
}

// A re-scan of the held text per piece would take hours here; a single pass takes well under a second.
void TestReplies::collectorIsLinearInPieces()
{
    QFETCH(ReplyCollector::Kind, kind);
    QFETCH(QByteArray, unit);

    // Rounding down and adding one unit makes the reply longer than the cap for every unit. With 7
    // bytes and a cap of 100, for example, it would be 15 units, or 105 bytes.
    const QByteArray reply = unit.repeated(ReplyCollector::cap / unit.size() + 1);
    ReplyCollector collector;
    collector.reset(kind);
    QElapsedTimer timer;
    timer.start();
    qsizetype at = 0;
    // The loop ends only when append() reports ready; past the end of the reply mid() gives empty
    // pieces, so it relies on the cap being reached.
    while (!collector.append(reply.mid(at, 1)))
        ++at;
    // The index is that of the byte that filled the cap: at counts the appends that were not
    // enough, cap - 1 of them.
    QCOMPARE(at, ReplyCollector::cap - 1);
    QCOMPARE(collector.text(), reply.left(ReplyCollector::cap));
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

// Runs without any application object, so tests added here must not need an event loop.
QTEST_APPLESS_MAIN(TestReplies)
#include "tst_replies.moc"
