#include "input/InputChecks.h"
#include "TestSupport.h"

#include <QApplication>
#include <QTest>

using namespace kovasim;

class TestInputChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setProgramTitle(QStringLiteral("Kovasim-sms")); }
    void messagesKeepTheirBytes();
    void checks_data();
    void checks();
    void digitsOnly_data();
    void digitsOnly();
    void refusedClickChangesNothing();
    void passingClickWritesThePrefixBackAndRestartsAtTheLogin();
    void keyboardOnTheFocusedSendButtonRunsTheChecks_data();
    void keyboardOnTheFocusedSendButtonRunsTheChecks();
};

void TestInputChecks::messagesKeepTheirBytes()
{
    // Each line break is LF then CR.
    QCOMPARE(credentialsMessage.toLatin1(),
             QByteArray("Geben Sie Ihre Zugangsdaten ein!\n\rForm:\n\rUser: 06501234567\n\r"
                        "Passwort: Ihr Kovasim MailBox-Passwort"));
    QCOMPARE(recipientMessage.toLatin1(),
             QByteArray("Geben Sie die Zielnummer ein!\n\rAchten Sie darauf keine Leerzeichen zu verwenden"));
    QCOMPARE(prefixMessage.toLatin1(),
             QByteArray("Kontrollieren Sie die Vorwahl!\n\rAkzeptierte Formen: zB.: 0650 oder 0043650"));
}

void TestInputChecks::checks_data()
{
    // clang-format off
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("refusal"); // empty: the click passes
    QTest::addColumn<QString>("normalised");

    const QString c = credentialsMessage, r = recipientMessage, p = prefixMessage;
    QTest::newRow("all empty") << "" << "" << "" << "" << c << "";
    QTest::newRow("login and prefix empty: credentials only") << "" << "pw" << "" << "123" << c << "";
    QTest::newRow("password empty") << "0650" << "" << "0650" << "123" << c << "";
    QTest::newRow("blanks-only login and password pass") << " " << "   " << "0650" << "123" << "" << "0043650";
    QTest::newRow("prefix empty") << "u" << "p" << "" << "123" << r << "";
    QTest::newRow("number empty") << "u" << "p" << "0650" << "" << r << "";
    QTest::newRow("blank in prefix") << "u" << "p" << "06 50" << "123" << r << "";
    QTest::newRow("blank in number") << "u" << "p" << "0650" << "123 456" << r << "";
    QTest::newRow("blanks-only number") << "u" << "p" << "0650" << "  " << r << "";
    QTest::newRow("+43 is no digit, before the prefix form") << "u" << "p" << "+43" << "123" << r << "";
    QTest::newRow("minus in number") << "u" << "p" << "0650" << "12-3" << r << "";
    QTest::newRow("Arabic-Indic digit") << "u" << "p" << QStringLiteral("06\u0665") << "1" << r << "";
    QTest::newRow("0 becomes 0043") << "u" << "p" << "0" << "123" << "" << "0043";
    QTest::newRow("0650 becomes 0043650") << "u" << "p" << "0650" << "123" << "" << "0043650";
    QTest::newRow("0043 is national too") << "u" << "p" << "0043" << "123" << "" << "0043043";
    QTest::newRow("short without leading 0") << "u" << "p" << "650" << "123" << p << "";
    QTest::newRow("one digit not 0") << "u" << "p" << "4" << "123" << p << "";
    QTest::newRow("five digits unchanged") << "u" << "p" << "43650" << "123" << "" << "43650";
    QTest::newRow("international unchanged") << "u" << "p" << "0043650" << "0123" << "" << "0043650";
    // clang-format on
}

void TestInputChecks::checks()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, prefix);
    QFETCH(QString, number);
    QFETCH(QString, refusal);
    QFETCH(QString, normalised);
    const SendInputCheck check = checkSendInput(login, password, prefix, number);
    QCOMPARE(check.refusal.value_or(QString()), refusal);
    if (refusal.isEmpty())
        QCOMPARE(check.prefix, normalised);
}

void TestInputChecks::digitsOnly_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("digits");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("all ten") << "0123456789" << true;
    QTest::newRow("blank") << "1 2" << false;
    QTest::newRow("plus") << "+1" << false;
    QTest::newRow("superscript two") << QStringLiteral("1\u00B2") << false;
    QTest::newRow("fullwidth one") << QStringLiteral("\uFF11") << false;
    // clang-format on
}

void TestInputChecks::digitsOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, digits);
    QCOMPARE(IsDigitsOnly(text), digits);
}

void TestInputChecks::refusedClickChangesNothing()
{
    BoxWatcher boxes;
    TMainForm form(OptionsLocation{});
    FormControls controls(form);
    form.show();
    controls.fill(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("650"), QStringLiteral("123"));
    const qint32 stepBefore = form.session().SessionStep();

    controls.SendBtn->click();

    QCOMPARE(boxes.texts(), QStringList{displayText(prefixMessage)});
    QCOMPARE(controls.PreNr->text(), QStringLiteral("650"));
    QCOMPARE(form.session().SessionStep(), stepBefore);
    QVERIFY(!form.session().timer().isActive());
}

void TestInputChecks::passingClickWritesThePrefixBackAndRestartsAtTheLogin()
{
    BoxWatcher boxes;
    TMainForm form(OptionsLocation{});
    FormControls controls(form);
    form.show();
    controls.fill(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("0650"), QStringLiteral("0123"));

    controls.SendBtn->click();

    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(controls.PreNr->text(), QStringLiteral("0043650"));
    QCOMPARE(controls.ToNr->text(), QStringLiteral("0123"));
    QCOMPARE(form.session().SessionStep(), qint32(SendSession::LoginPending));
    QVERIFY(form.session().timer().isActive());

    // A second click before the tick: the prefix is already international, the timer is not restarted.
    controls.SendBtn->click();
    QCOMPARE(controls.PreNr->text(), QStringLiteral("0043650"));
    QCOMPARE(form.session().SessionStep(), qint32(SendSession::LoginPending));
    QVERIFY(form.session().timer().isActive());
}

void TestInputChecks::keyboardOnTheFocusedSendButtonRunsTheChecks_data()
{
    // clang-format off
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    // clang-format on
}

void TestInputChecks::keyboardOnTheFocusedSendButtonRunsTheChecks()
{
    QFETCH(int, key);
    BoxWatcher boxes;
    TMainForm form(OptionsLocation{});
    FormControls controls(form);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(QApplication::focusWidget(), controls.SendBtn);

    QTest::keyClick(controls.SendBtn, Qt::Key(key));

    QTRY_COMPARE(boxes.texts(), QStringList{displayText(credentialsMessage)});
}

QTEST_MAIN(TestInputChecks)
#include "tst_inputchecks.moc"
