/*
 * Checks what happens between a press on the send button and the start of a sending session: which
 * input is refused with which message, and how an accepted prefix is rewritten. The rules are
 * first tried on plain strings through checkSendInput and isDigitsOnly, then through a real window
 * by mouse-style clicks and key presses. In the window tests a BoxWatcher created before the click
 * or key press collects the message boxes, and the session's step and timer show whether sending
 * began. Each test builds its own form, so no input carries over from one to the next.
 */
#include "input/InputChecks.h"
#include "TestSupport.h"

#include <QApplication>
#include <QTest>

using namespace kovasim;

namespace {
// A shown window that has been asked to become the active one; wait with qWaitForWindowActive where the
// keyboard focus matters.
struct Window
{
    Window() : form(OptionsLocation{}), controls(form)
    {
        form.show();
        form.activateWindow();
    }
    // Must stay declared before controls: members are initialised in declaration order, and
    // controls is built from the finished form.
    TMainForm form;
    FormControls controls;
};
} // namespace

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
    void nothingInTheMessageSends_data();
    void nothingInTheMessageSends();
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
    // The order of the rules shows in rows that break several at once: missing credentials win
    // over a missing prefix, and a character that is no digit wins over a bad prefix form.
    QTest::addColumn<QString>("refusal"); // empty: the click passes
    QTest::addColumn<QString>("normalised");

    const QString c = credentialsMessage, r = recipientMessage, p = prefixMessage;
    QTest::newRow("all empty") << "" << "" << "" << "" << c << "";
    QTest::newRow("login and prefix empty: credentials only") << "" << "pw" << "" << "123" << c << "";
    QTest::newRow("password empty") << "0650" << "" << "0650" << "123" << c << "";
    QTest::newRow("blanks-only login and password pass") << " " << "   " << "0650" << "123" << "" << "0043650";
    // An empty prefix counts as a missing recipient, so the message about the form of the prefix
    // is kept for digits that are present but unusable.
    QTest::newRow("prefix empty") << "u" << "p" << "" << "123" << r << "";
    QTest::newRow("number empty") << "u" << "p" << "0650" << "" << r << "";
    QTest::newRow("blank in prefix") << "u" << "p" << "06 50" << "123" << r << "";
    QTest::newRow("blank in number") << "u" << "p" << "0650" << "123 456" << r << "";
    QTest::newRow("blanks-only number") << "u" << "p" << "0650" << "  " << r << "";
    QTest::newRow("+43 is no digit, before the prefix form") << "u" << "p" << "+43" << "123" << r << "";
    QTest::newRow("minus in number") << "u" << "p" << "0650" << "12-3" << r << "";
    // U+0665 is a decimal digit to QChar::isDigit, so this row fails if the check accepts Unicode
    // digits instead of 0 to 9.
    QTest::newRow("Arabic-Indic digit") << "u" << "p" << QStringLiteral("06\u0665") << "1" << r << "";
    QTest::newRow("0 becomes 0043") << "u" << "p" << "0" << "123" << "" << "0043";
    QTest::newRow("0650 becomes 0043650") << "u" << "p" << "0650" << "123" << "" << "0043650";
    // Up to four digits with a leading 0 are taken as national, and that one 0 is replaced by
    // 0043. Here the remaining 043 follows it, giving 0043043, just as 0650 gives 0043 and 650.
    QTest::newRow("0043 is national too") << "u" << "p" << "0043" << "123" << "" << "0043043";
    QTest::newRow("short without leading 0") << "u" << "p" << "650" << "123" << p << "";
    QTest::newRow("one digit not 0") << "u" << "p" << "4" << "123" << p << "";
    // Five digits are enough to pass without a leading 0 and without a rewrite, whereas the three
    // digits of 650 are refused.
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
    // A check that passes has no refusal; value_or turns that into an empty string, which equals
    // the empty column of the passing rows.
    QCOMPARE(check.refusal.value_or(QString()), refusal);
    if (refusal.isEmpty()) {
        QCOMPARE(check.prefix, normalised);
        return;
    }
    // In the window the box comes, and when it has closed the focus is where it was: on Send, which was
    // pressed, not on the field the message is about.
    BoxWatcher boxes;
    Window w;
    // Without an active window the button would not get the keyboard focus, and the focus
    // comparison at the end depends on it.
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.controls.fill(login, password, prefix, number);
    w.controls.SendBtn->setFocus();
    QTest::keyClick(w.controls.SendBtn, Qt::Key_Space);
    QCOMPARE(boxes.texts(), QStringList{displayText(refusal)});
    QCOMPARE(w.form.focusWidget(), w.controls.SendBtn);
}

void TestInputChecks::digitsOnly_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("digits");
    // No character breaks the rule in an empty text, so this function cannot stand in for the test
    // for empty fields, which checkSendInput has to make separately.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("all ten") << "0123456789" << true;
    QTest::newRow("blank") << "1 2" << false;
    QTest::newRow("plus") << "+1" << false;
    // Superscript two is a number to QChar::isNumber but not a decimal digit, while the fullwidth
    // one in the next row passes even QChar::isDigit. Together they rule out both shortcuts.
    QTest::newRow("superscript two") << QStringLiteral("1\u00B2") << false;
    QTest::newRow("fullwidth one") << QStringLiteral("\uFF11") << false;
    // clang-format on
}

void TestInputChecks::digitsOnly()
{
    QFETCH(QString, text);
    QFETCH(bool, digits);
    QCOMPARE(isDigitsOnly(text), digits);
}

void TestInputChecks::refusedClickChangesNothing()
{
    BoxWatcher boxes;
    TMainForm form(OptionsLocation{});
    FormControls controls(form);
    form.show();
    controls.fill(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("650"), QStringLiteral("123"));
    // Remembered instead of compared with a fixed step, so the test holds whatever step a new form
    // starts in.
    const qint32 stepBefore = form.sendSession().step();

    controls.SendBtn->click();

    QCOMPARE(boxes.texts(), QStringList{displayText(prefixMessage)});
    QCOMPARE(controls.PreNr->text(), QStringLiteral("650"));
    QCOMPARE(form.sendSession().step(), stepBefore);
    QVERIFY(!form.sendSession().tick().isActive());
}

void TestInputChecks::passingClickWritesThePrefixBackAndRestartsAtTheLogin()
{
    BoxWatcher boxes;
    TMainForm form(OptionsLocation{});
    FormControls controls(form);
    form.show();
    controls.fill(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("0650"), QStringLiteral("0123"));

    // click() runs the connected handler before it returns, and the test does not go back to the
    // event loop afterwards. The timer therefore cannot fire and move the step on before the
    // comparisons below.
    controls.SendBtn->click();

    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(controls.PreNr->text(), QStringLiteral("0043650"));
    QCOMPARE(controls.ToNr->text(), QStringLiteral("0123"));
    QCOMPARE(form.sendSession().step(), qint32(SendSession::LoginPending));
    QVERIFY(form.sendSession().tick().isActive());

    // A second click before the tick: the prefix is already international, the timer is not restarted.
    controls.SendBtn->click();
    // Seven digits are past the national length, so the prefix stays. Replacing the leading 0 once
    // more would give 0043043650.
    QCOMPARE(controls.PreNr->text(), QStringLiteral("0043650"));
    QCOMPARE(form.sendSession().step(), qint32(SendSession::LoginPending));
    QVERIFY(form.sendSession().tick().isActive());
}

void TestInputChecks::keyboardOnTheFocusedSendButtonRunsTheChecks_data()
{
    // clang-format off
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    // Key and modifiers travel as int, a type Qt Test can store in a column without further
    // registration, and are cast back before use.
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Space on Send") << "SendBtn" << int(Qt::Key_Space) << int(Qt::NoModifier);
    QTest::newRow("Enter on Send") << "SendBtn" << int(Qt::Key_Return) << int(Qt::NoModifier);
    // clang-format on
}

void TestInputChecks::keyboardOnTheFocusedSendButtonRunsTheChecks()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    BoxWatcher boxes;
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    // Looks the widget up by its object name, so the text in the focus column has to match that
    // name exactly.
    auto* target = w.form.findChild<QWidget*>(focus);
    target->setFocus();
    // The application's focus widget is set only while the window is active and may follow with a
    // delay, hence the retrying comparison before the key is sent.
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // The fields were left empty, so the credentials message, the first one the checks can give,
    // proves that the key reached them.
    QTRY_COMPARE(boxes.texts(), QStringList{displayText(credentialsMessage)});
    QCOMPARE(w.controls.Memo->message(), QString());
}

void TestInputChecks::nothingInTheMessageSends_data()
{
    // clang-format off
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("message"); // the field's text after "a", the key, "b"
    QTest::newRow("Enter: a new line") << int(Qt::Key_Return) << int(Qt::NoModifier) << "a\nb";
    QTest::newRow("Enter on the keypad: a new line") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "a\nb";
    // The field keeps no keys of its own: these are the plain text field's, which take no line break.
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "ab";
    QTest::newRow("Ctrl+Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << "ab";
    // clang-format on
}

// Whatever Enter comes in the message, with or without Ctrl, on the keypad or not: it never sends a
// half-written SMS, and the focus stays in the message.
void TestInputChecks::nothingInTheMessageSends()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    BoxWatcher boxes;
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    // Complete, valid input on purpose: if Enter did trigger a send, the checks would pass and the
    // session would start. With empty fields a refusal would keep the session idle in any case.
    w.controls.fill(QStringLiteral("06501234567"), QStringLiteral("geheim"), QStringLiteral("0650"),
                    QStringLiteral("7654321"));
    w.controls.Memo->setFocus();
    QTest::keyClicks(w.controls.Memo, QStringLiteral("a"));
    QTest::keyClick(w.controls.Memo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The letter typed after the key shows where the cursor went: "a\nb" means a line break was
    // inserted, "ab" that the key left the text alone.
    QTest::keyClicks(w.controls.Memo, QStringLiteral("b"));
    // QTEST fetches the expected value from the named column itself, so message needs no QFETCH.
    QTEST(w.controls.Memo->message(), "message");
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(!w.form.sendSession().isRunning());
    QCOMPARE(w.form.focusWidget(), w.controls.Memo);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestInputChecks)
#include "tst_inputchecks.moc"
