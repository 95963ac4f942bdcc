// What a Send click may do once its checks have passed: SendPolicy's table, click by click and outcome by
// outcome, without a window. Each row is a run of sends, each with the SMS it sends and how it ended, and
// then the SMS the user sends next; the row says what the policy decides for it.
#include "session/SendPolicy.h"

#include <QTest>

using kovasim::SendOrder;
using kovasim::SendPolicy;
using Kind = kovasim::SendOutcome::Kind;
using Decision = SendPolicy::Decision;

namespace {

struct Send
{
    QString text;
    Kind outcome;
    QString number = QStringLiteral("7654321");
};

SendOrder order(const QString& text, const QString& number = QStringLiteral("7654321"))
{
    return {QStringLiteral("06501234567"), QStringLiteral("geheim"), QStringLiteral("0043650"), number, text};
}

// One minute apart from 12:00 on, so a question can be told by the time it names.
QDateTime sentAt(int index)
{
    return QDateTime(QDate(2026, 12, 17), QTime(12, 0)).addSecs(60 * index);
}

} // namespace
Q_DECLARE_METATYPE(Send)
Q_DECLARE_METATYPE(Decision)

class TestSendPolicy : public QObject
{
    Q_OBJECT
private slots:
    void decisionAfterTheRun_data();
    void decisionAfterTheRun();
    void oneSmsOnTheWireAtATime();
};

void TestSendPolicy::decisionAfterTheRun_data()
{
    // clang-format off
    QTest::addColumn<QList<Send>>("run");
    QTest::addColumn<QString>("next");
    QTest::addColumn<Decision>("decision");
    QTest::addColumn<int>("asksAbout"); // the index in the run of the unknown SMS the question names

    QTest::newRow("first SMS") << QList<Send>{} << "AAA" << Decision::Send << -1;
    QTest::newRow("sent, the same again") << QList<Send>{{"AAA", Kind::Sent}} << "AAA" << Decision::Send << -1;
    QTest::newRow("refused, the same again") << QList<Send>{{"AAA", Kind::Refused}} << "AAA" << Decision::Send << -1;
    QTest::newRow("failed, the same again") << QList<Send>{{"AAA", Kind::Failed}} << "AAA" << Decision::Send << -1;
    QTest::newRow("unknown, the same again") << QList<Send>{{"AAA", Kind::Unknown}} << "AAA" << Decision::AskFirst << 0;
    QTest::newRow("unknown, another text") << QList<Send>{{"AAA", Kind::Unknown}} << "BBB" << Decision::Send << -1;
    QTest::newRow("unknown, another recipient") << QList<Send>{{"AAA", Kind::Unknown}, {"BBB", Kind::Sent, "7654322"}} << "BBB" << Decision::Send << -1;
    // What the gateway cannot tell apart is the same SMS: one final line break more, a line ended by
    // Shift+Enter.
    QTest::newRow("unknown, a final line break more") << QList<Send>{{"A\nB", Kind::Unknown}} << "A\nB\n" << Decision::AskFirst << 0;
    QTest::newRow("unknown, Shift+Enter for Enter") << QList<Send>{{"A\nB", Kind::Unknown}} << QString::fromUtf16(u"A\u2028B") << Decision::AskFirst << 0;
    // A second unknown SMS does not make the first one forgotten.
    QTest::newRow("two unknown, the first again") << QList<Send>{{"AAA", Kind::Unknown}, {"BBB", Kind::Unknown}} << "AAA" << Decision::AskFirst << 0;
    QTest::newRow("two unknown, the second again") << QList<Send>{{"AAA", Kind::Unknown}, {"BBB", Kind::Unknown}} << "BBB" << Decision::AskFirst << 1;
    // The question names the most recent send of that SMS.
    QTest::newRow("unknown twice, the time of the later") << QList<Send>{{"AAA", Kind::Unknown}, {"AAA", Kind::Unknown}} << "AAA" << Decision::AskFirst << 1;
    // Once the gateway has told what became of that SMS, its earlier sends need no asking about.
    QTest::newRow("unknown, then sent") << QList<Send>{{"AAA", Kind::Unknown}, {"BBB", Kind::Unknown}, {"AAA", Kind::Sent}} << "AAA" << Decision::Send << -1;
    QTest::newRow("unknown, then refused") << QList<Send>{{"AAA", Kind::Unknown}, {"AAA", Kind::Refused}} << "AAA" << Decision::Send << -1;
    QTest::newRow("unknown, then failed") << QList<Send>{{"AAA", Kind::Unknown}, {"AAA", Kind::Failed}} << "AAA" << Decision::AskFirst << 0;
    QTest::newRow("unknown, another sent") << QList<Send>{{"AAA", Kind::Unknown}, {"BBB", Kind::Sent}} << "AAA" << Decision::AskFirst << 0;
    // The 20 most recent are kept; the 21st unknown SMS makes the oldest go.
    QList<Send> twenty;
    for (int i = 0; i < SendPolicy::unknownLimit; ++i)
        twenty.append({QStringLiteral("SMS %1").arg(i), Kind::Unknown});
    QTest::newRow("20 unknown, the oldest again") << twenty << "SMS 0" << Decision::AskFirst << 0;
    QList<Send> twentyOne = twenty;
    twentyOne.append({QStringLiteral("SMS 20"), Kind::Unknown});
    QTest::newRow("21 unknown, the oldest again") << twentyOne << "SMS 0" << Decision::Send << -1;
    QTest::newRow("21 unknown, the second oldest again") << twentyOne << "SMS 1" << Decision::AskFirst << 1;
    // clang-format on
}

void TestSendPolicy::decisionAfterTheRun()
{
    QFETCH(QList<Send>, run);
    QFETCH(QString, next);
    QFETCH(int, asksAbout);
    SendPolicy policy;
    for (int i = 0; i < run.size(); ++i) {
        const SendOrder sent = order(run.at(i).text, run.at(i).number);
        if (policy.beforeSend(sent).decision == Decision::Busy)
            QFAIL("a send that had ended still counts as running");
        policy.started(sent, sentAt(i));
        QVERIFY(policy.isRunning());
        policy.ended(run.at(i).outcome);
        QVERIFY(!policy.isRunning());
    }
    QVERIFY(policy.unknownSms().size() <= SendPolicy::unknownLimit);

    const SendPolicy::Answer answer = policy.beforeSend(order(next));
    QTEST(answer.decision, "decision");
    QCOMPARE(answer.earlier.has_value(), asksAbout >= 0);
    if (asksAbout >= 0) {
        QCOMPARE(answer.earlier->sentAt, sentAt(asksAbout));
        QCOMPARE(answer.earlier->number, run.at(asksAbout).number);
    }
}

// While a send runs nothing else starts, whatever it is; its end lets the next one go.
void TestSendPolicy::oneSmsOnTheWireAtATime()
{
    SendPolicy policy;
    policy.started(order(QStringLiteral("AAA")), sentAt(0));
    QCOMPARE(policy.beforeSend(order(QStringLiteral("BBB"))).decision, Decision::Busy);
    QCOMPARE(policy.beforeSend(order(QStringLiteral("AAA"))).decision, Decision::Busy);
    policy.ended(Kind::Unknown);
    QCOMPARE(policy.beforeSend(order(QStringLiteral("BBB"))).decision, Decision::Send);
    // An end without a start changes nothing.
    policy.ended(Kind::Sent);
    QCOMPARE(policy.beforeSend(order(QStringLiteral("AAA"))).decision, Decision::AskFirst);
}

QTEST_GUILESS_MAIN(TestSendPolicy)
#include "tst_send_policy.moc"
