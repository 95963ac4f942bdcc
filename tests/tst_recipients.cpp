/*
 * Checks the list of recent recipients in the main form: which entries it holds after one is
 * remembered, and how a chosen entry is split into prefix and number. Each test builds a Fixture,
 * which fills the list and shows the form, then acts through a short-lived RecentRecipientsBox
 * around NrBox or through key presses. The outcome is read back from the form's controls, so the
 * entries must outlast the wrapper that put them there.
 */
#include "app/RecentRecipientsBox.h"
#include "input/RecentRecipients.h"
#include "TestSupport.h"

#include <QApplication>
#include <QTest>

using namespace kovasim;

class TestRecipients : public QObject
{
    Q_OBJECT

private slots:
    void remember_data();
    void remember();
    void rememberingKeepsTheUsersChoice();
    void chosenEntryThatFallsOffLeavesNoneChosen();
    void choosing_data();
    void choosing();

private:
    struct Fixture
    {
        explicit Fixture(const QStringList& loaded) : form(OptionsLocation{}), controls(form)
        {
            for (const QString& entry : loaded)
                RecentRecipientsBox(controls.NrBox).append(entry);
            form.show();
        }
        // The controls are built from the form, so the form must stay declared first: members are
        // initialised in the order of their declaration.
        TMainForm form;
        FormControls controls;
    };
};

// A new entry goes on top and a list of five drops its last one; an entry already held leaves
// order, count and stored spelling as they were. The comparison ignores letter case but not the
// number of blanks.
void TestRecipients::remember_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("after");

    const QStringList five{"0043650 1", "0043650 2", "0043650 3", "0043650 4", "0043650 5"};
    QTest::newRow("empty list") << QStringList() << "0043650 1234567" << QStringList{"0043650 1234567"};
    QTest::newRow("five and a new one") << five << "0043664 9" << QStringList{"0043664 9", "0043650 1", "0043650 2", "0043650 3", "0043650 4"};
    QTest::newRow("third entry already held stays third") << five << "0043650 3" << five;
    QTest::newRow("letter case ignored") << QStringList{"0043650 Abc"} << "0043650 aBC" << QStringList{"0043650 Abc"};
    QTest::newRow("a blank more is another entry") << QStringList{"0043650 1"} << "0043650  1" << QStringList{"0043650  1", "0043650 1"};
    QTest::newRow("two equal loaded entries stay two") << QStringList{"0043650 7", "0043650 7"} << "0043650 7" << QStringList{"0043650 7", "0043650 7"};
    QTest::newRow("new one above two") << QStringList{"0043650 7", "0043650 8"} << "0043660 1" << QStringList{"0043660 1", "0043650 7", "0043650 8"};
    // clang-format on
}

void TestRecipients::remember()
{
    QFETCH(QStringList, loaded);
    QFETCH(QString, entry);
    QFETCH(QStringList, after);
    Fixture f(loaded);
    RecentRecipientsBox(f.controls.NrBox).remember(entry);
    QCOMPARE(f.controls.recipients(), after);
    QCOMPARE(f.controls.NrBox->currentIndex(), -1); // the system never chooses an entry
}

void TestRecipients::rememberingKeepsTheUsersChoice()
{
    Fixture f({QStringLiteral("0043650 1"), QStringLiteral("0043650 2")});
    // Index 1 becomes 2 when the new entry is put on top, so the check goes by text, not by index.
    f.controls.NrBox->setCurrentIndex(1);
    RecentRecipientsBox(f.controls.NrBox).remember(QStringLiteral("0043650 3"));
    QCOMPARE(f.controls.NrBox->currentText(), QStringLiteral("0043650 2"));
}

void TestRecipients::chosenEntryThatFallsOffLeavesNoneChosen()
{
    Fixture f({"0043650 1", "0043650 2", "0043650 3", "0043650 4", "0043650 5"});
    // Index 4 is the last of five, the one that the sixth entry pushes out; the choice must not
    // slip to a neighbour.
    f.controls.NrBox->setCurrentIndex(4);
    RecentRecipientsBox(f.controls.NrBox).remember(QStringLiteral("0043650 6"));
    QCOMPARE(f.controls.recipients().size(), 5);
    QCOMPARE(f.controls.NrBox->currentIndex(), -1);
}

// The split is at the first blank, which belongs to neither part; without a blank the whole entry
// is the number.
void TestRecipients::choosing_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("number");
    QTest::newRow("prefix and number") << "0043650 1234567" << "0043650" << "1234567";
    QTest::newRow("two blanks: split at the first") << "0043650 12 34" << "0043650" << "12 34";
    QTest::newRow("no blank") << "06501234567" << "" << "06501234567";
    QTest::newRow("leading blank") << " 1234567" << "" << "1234567";
    QTest::newRow("trailing only blank") << "0043650 " << "0043650" << "";
    QTest::newRow("not normalised here") << "0650 1" << "0650" << "1";
    // clang-format on
}

void TestRecipients::choosing()
{
    QFETCH(QString, entry);
    QFETCH(QString, prefix);
    QFETCH(QString, number);
    // The extra first entry is chosen by the first Down and fills the fields with "0043699" and
    // "0"; the second Down must replace both, even where the new prefix is empty.
    const QStringList loaded{QStringLiteral("0043699 0"), entry};
    Fixture f(loaded);
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    f.controls.NrBox->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), f.controls.NrBox);

    // The user moves through the list with the keyboard, as with the mouse.
    QTest::keyClick(f.controls.NrBox, Qt::Key_Down);
    QTest::keyClick(f.controls.NrBox, Qt::Key_Down);

    QCOMPARE(f.controls.NrBox->currentText(), entry);
    QCOMPARE(f.controls.PreNr->text(), prefix);
    QCOMPARE(f.controls.ToNr->text(), number);
    // Choosing fills the two fields and does nothing else: the list keeps its order, the focus
    // stays and no sending starts.
    QCOMPARE(f.controls.recipients(), loaded);
    QCOMPARE(QApplication::focusWidget(), f.controls.NrBox);
    QCOMPARE(f.form.sendSession().step(), qint32(SendSession::Idle));
}

QTEST_MAIN(TestRecipients)
#include "tst_recipients.moc"
