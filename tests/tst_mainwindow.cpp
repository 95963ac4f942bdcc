#include "app/Application.h"
#include "app/RecentRecipientsBox.h"
#include "app/StatusPanel.h"
#include "core/Barrier.h"
#include "session/Message.h"
#include "session/Requests.h"
#include "TestSupport.h"

#include <algorithm>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <stdexcept>

using namespace kovasim;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void windowSettings();
    void passwordShowsStarsAndToolTipsKeepTheirTimes();
    void focusStartsOnSendAndTabFollowsTheOrder();
    void resizeMovesNothingAndScrollBarsReachHiddenControls();
    void scrollBarsOnlyWhereControlsAreHidden_data();
    void scrollBarsOnlyWhereControlsAreHidden();
    void singleLineFieldsKeepTheFirstLine_data();
    void singleLineFieldsKeepTheFirstLine();
    void messageIsTheLinesAsTyped_data();
    void messageIsTheLinesAsTyped();
    void wrappedParagraphGoesOutAsOneLine();
    void programTitle_data();
    void programTitle();
    void fullStopRule_data();
    void fullStopRule();
    void messageBoxShowsPlainTextUnderTheProgramTitle();
    void failureEscapingAHandlerReachesTheDefaultErrorBox();
    void screenReaderNamesEveryControl();
    void statusFitsItsPlace();
    void counterCountsAsTheGatewayDoes_data();
    void counterCountsAsTheGatewayDoes();
    void limitIsAnnouncedWhenCrossed();
    void heldKeyLeavesTheBoxOpen_data();
    void heldKeyLeavesTheBoxOpen();
    void charactersOutsideTheCodePageAreMarked();
    void qtsOwnTextsAreGerman();
    void boxesHaveAFixedFrameAndCentredButtons_data();
    void boxesHaveAFixedFrameAndCentredButtons();
    void outcomeBoxLooksAsAMessageBox_data();
    void outcomeBoxLooksAsAMessageBox();
    void outcomeTextIsSelectedAsInAMessageBox();
    void programIconHasEachSize();

private:
    struct Fixture
    {
        Fixture() : form(OptionsLocation{}), controls(form) { form.show(); }
        TMainForm form;
        FormControls controls;
    };
};

void TestMainWindow::initTestCase()
{
    installQtTexts();
    QApplication::setStyle(new ProgramStyle);
    setProgramTitle(QStringLiteral("Kovasim-sms"));
    setFailureReporter(&showDefaultError);
}

void TestMainWindow::controls_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("UN") << "UN" << QRect(56, 8, 81, 21) << "" << "Komplette Handynr: 0650....";
    QTest::newRow("PW") << "PW" << QRect(144, 8, 97, 21) << "" << "Kovasim Passwort";
    QTest::newRow("PreNr") << "PreNr" << QRect(56, 40, 57, 21) << "" << QStringLiteral("Ländercode + Handynr. z.B.: 0043650");
    QTest::newRow("ToNr") << "ToNr" << QRect(120, 40, 121, 21) << "" << "Handynr";
    QTest::newRow("NrBox") << "NrBox" << QRect(56, 64, 185, 21) << "" << "";
    QTest::newRow("Memo") << "Memo" << QRect(56, 96, 185, 89) << "" << "";
    // Only the four single-line fields show a tool tip; Send, the list, the message and the labels none.
    QTest::newRow("SendBtn") << "SendBtn" << QRect(56, 192, 185, 25) << "Send" << "";
    QTest::newRow("Label1") << "Label1" << QRect(8, 13, -1, -1) << "Login:" << "";
    QTest::newRow("Label2") << "Label2" << QRect(8, 44, -1, -1) << "To:" << "";
    QTest::newRow("Label3") << "Label3" << QRect(8, 96, -1, -1) << "Text:" << "";
    // clang-format on
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    Fixture f;
    auto* widget = f.form.findChild<QWidget*>(name);
    QVERIFY(widget);
    if (geometry.width() < 0)
        QCOMPARE(widget->pos(), geometry.topLeft()); // labels size themselves to their caption
    else
        QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->toolTip(), toolTip);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->size(), label->sizeHint()); // in the font it shows
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->toolTipDuration(), 2500);
        QCOMPARE(edit->echoMode(), name == QLatin1String("PW") ? QLineEdit::Password : QLineEdit::Normal);
        QCOMPARE(edit->maxLength(), 32767); // Qt's largest: no limit of our own
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
    } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
        QVERIFY(!box->isEditable());
        QCOMPARE(box->maxVisibleItems(), 8);
        QCOMPARE(box->currentIndex(), -1);
    } else if (auto* memo = qobject_cast<QTextEdit*>(widget)) {
        QCOMPARE(memo->toPlainText(), text);
        QCOMPARE(memo->lineWrapMode(), QTextEdit::WidgetWidth);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(memo->tabChangesFocus());
    }
}

void TestMainWindow::windowSettings()
{
    Fixture f;
    QCOMPARE(f.form.windowTitle(), QStringLiteral("Kovasim SMS"));
    QCOMPARE(f.form.frameGeometry().topLeft(), QPoint(192, 107));
    QCOMPARE(f.form.frameGeometry().size(), QSize(257, 255));
    QCOMPARE(f.form.font().pixelSize(), 11);
    QVERIFY(!(f.form.windowFlags() & Qt::MSWindowsFixedSizeDialogHint));
}

void TestMainWindow::passwordShowsStarsAndToolTipsKeepTheirTimes()
{
    Fixture f;
    f.controls.PW->setText(QStringLiteral("geh eim"));
    QCOMPARE(f.controls.PW->displayText(), QStringLiteral("*******"));
    QCOMPARE(f.controls.PW->text(), QStringLiteral("geh eim"));
    QStyle* style = f.controls.UN->style();
    QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, f.controls.UN), 500);
    QCOMPARE(style->styleHint(QStyle::SH_ToolTip_FallAsleepDelay, nullptr, f.controls.UN), 2500);
}

void TestMainWindow::focusStartsOnSendAndTabFollowsTheOrder()
{
    Fixture f;
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    QTRY_COMPARE(QApplication::focusWidget(), f.controls.SendBtn);

    const QList<QWidget*> order = {f.controls.Memo, f.controls.UN,    f.controls.PW,     f.controls.PreNr,
                                   f.controls.ToNr, f.controls.NrBox, f.controls.SendBtn};
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QTest::keyClick(f.controls.SendBtn, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), f.controls.NrBox);
}

void TestMainWindow::resizeMovesNothingAndScrollBarsReachHiddenControls()
{
    Fixture f;
    const QRect button = f.controls.SendBtn->geometry();
    f.form.resize(800, 600);
    QTRY_COMPARE(f.form.size(), QSize(800, 600));
    QCOMPARE(f.controls.SendBtn->geometry(), button);
    QCOMPARE(f.controls.SendBtn->mapTo(&f.form, QPoint()), button.topLeft());

    f.form.resize(120, 100);
    QTRY_VERIFY(f.form.verticalScrollBar()->isVisible());
    QVERIFY(f.form.horizontalScrollBar()->isVisible());
    f.form.verticalScrollBar()->setValue(f.form.verticalScrollBar()->maximum());
    QVERIFY(f.controls.SendBtn->mapTo(f.form.viewport(), QPoint()).y() + button.height() <=
            f.form.viewport()->height());
    QCOMPARE(f.controls.SendBtn->geometry(), button);
}

void TestMainWindow::scrollBarsOnlyWhereControlsAreHidden_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("the outer size, no frame") << QSize(257, 255) << false << false;
    QTest::newRow("under a compositor's own decoration (weston)") << QSize(251, 222) << false << false;
    QTest::newRow("under a caption bar of 37 pixels") << QSize(257, 218) << false << false;
    QTest::newRow("exactly the controls") << QSize(241, 217) << false << false;
    // One pixel short: that bar shows, and the room it takes brings the other one.
    QTest::newRow("one pixel too narrow") << QSize(240, 217) << true << true;
    QTest::newRow("one pixel too low") << QSize(241, 216) << true << true;
    QTest::newRow("too low, wide enough for a bar") << QSize(257, 200) << false << true;
}

// Scroll bars show only where a control would be hidden without them.
void TestMainWindow::scrollBarsOnlyWhereControlsAreHidden()
{
    QFETCH(QSize, client);
    Fixture f;
    f.form.resize(client);
    QTRY_COMPARE(f.form.size(), client);
    // The bars follow on later turns, once the layout has been asked for.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);
    QTRY_COMPARE(f.form.horizontalScrollBar()->isVisible(), horizontal);
    QTRY_COMPARE(f.form.verticalScrollBar()->isVisible(), vertical);
    const QRect send(f.controls.SendBtn->mapTo(f.form.viewport(), QPoint()), f.controls.SendBtn->size());
    if (!f.form.verticalScrollBar()->isVisible() && !f.form.horizontalScrollBar()->isVisible())
        QVERIFY(f.form.viewport()->rect().contains(send));
}

void TestMainWindow::singleLineFieldsKeepTheFirstLine_data()
{
    // clang-format off
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::newRow("LF") << "0650123\n4567" << "0650123";
    QTest::newRow("CR LF") << "geheim\r\nzweite" << "geheim";
    QTest::newRow("CR alone") << "a\rb" << "a";
    QTest::newRow("leading break") << "\nrest" << "";
    QTest::newRow("one line") << "0043650" << "0043650";
    // clang-format on
}

void TestMainWindow::singleLineFieldsKeepTheFirstLine()
{
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    Fixture f;
    for (QLineEdit* field : {f.controls.UN, f.controls.PW, f.controls.PreNr, f.controls.ToNr}) {
        field->clear();
        QApplication::clipboard()->setText(pasted);
        field->paste();
        QCOMPARE(field->text(), kept);
        field->setText(pasted);
        QCOMPARE(field->text(), kept);
    }
}

void TestMainWindow::messageIsTheLinesAsTyped_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty field") << "" << QStringList();
    QTest::newRow("one line") << "Hallo" << QStringList{"Hallo"};
    QTest::newRow("two lines") << "Hallo Welt\n50% mehr" << QStringList{"Hallo Welt", "50% mehr"};
    QTest::newRow("ends with Enter") << "Hallo\n" << QStringList{"Hallo"};
    QTest::newRow("empty line between") << "a\n\nb" << QStringList{"a", "", "b"};
    QTest::newRow("only Enter") << "\n" << QStringList{""};
    QTest::newRow("Shift+Enter") << "a\u2028b" << QStringList{"a", "b"};
    // clang-format on
}

void TestMainWindow::messageIsTheLinesAsTyped()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    Fixture f;
    f.controls.Memo->setPlainText(text);
    QCOMPARE(messageLines(f.controls.Memo->message()), lines);
}

// A paragraph longer than the field is wide wraps on screen only: it goes out as one line, with no
// break where the field happened to wrap it.
void TestMainWindow::wrappedParagraphGoesOutAsOneLine()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << QStringLiteral("Wort%1").arg(i);
    const QString paragraph = words.join(QLatin1Char(' '));
    f.controls.Memo->setPlainText(paragraph + QStringLiteral("\nEnde"));
    QVERIFY(f.controls.Memo->document()->documentLayout()->documentSize().height() >
            3 * f.controls.Memo->fontMetrics().height()); // it does wrap on screen

    QCOMPARE(encodedMessage(f.controls.Memo->message()), percentEncode(paragraph.toLatin1()) + "%0DEnde%0D");
}

void TestMainWindow::programTitle_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("two dots") << "C:/Programme/ABC.DEF.EXE" << "Abc";
    QTest::newRow("plain name") << "/usr/bin/kovasim-sms" << "kovasim-sms";
    QTest::newRow("renamed") << "/opt/sms/MeinSMS" << "Meinsms";
    QTest::newRow("upper case") << "C:/KOVASIM.EXE" << "Kovasim";
    QTest::newRow("first keeps its case") << "/x/kOVASIM.bin" << "kovasim";
    QTest::newRow("leading dot") << "/x/.hidden" << "";
    QTest::newRow("umlaut") << QStringLiteral("/x/ÄRGER.exe") << QStringLiteral("Ärger");
    // clang-format on
}

void TestMainWindow::programTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(programTitleFromPath(path), title);
}

void TestMainWindow::fullStopRule_data()
{
    // clang-format off
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("digit") << "Asynchronous socket error 0" << "Asynchronous socket error 0.";
    QTest::newRow("letter") << "Unable to insert a line" << "Unable to insert a line.";
    QTest::newRow("quote") << "Windows socket error: x (1), on API 'ASync Lookup'" << "Windows socket error: x (1), on API 'ASync Lookup'";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("bang") << "Achtung!" << "Achtung!";
    QTest::newRow("paren") << "(x)" << "(x)";
    QTest::newRow("blank") << "x " << "x ";
    QTest::newRow("slash") << "a/" << "a/.";
    QTest::newRow("empty") << "" << "";
    // clang-format on
}

void TestMainWindow::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(withFullStop(message), shown);
}

void TestMainWindow::messageBoxShowsPlainTextUnderTheProgramTitle()
{
    BoxWatcher boxes;
    showMessage(QStringLiteral("Zeile 1\n\rZeile 2\r\nZeile 3"));
    QCOMPARE(boxes.boxes.size(), 1);
    const ShownBox& box = boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Kovasim-sms"));
    QCOMPARE(box.text, QStringLiteral("Zeile 1\nZeile 2\nZeile 3"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
}

void TestMainWindow::failureEscapingAHandlerReachesTheDefaultErrorBox()
{
    BoxWatcher boxes;
    bool after = false;
    QTimer::singleShot(
        0, [] { guarded([] { throw std::runtime_error("Unable to write to /x/Options.ini"); }); });
    QTimer::singleShot(1, [&after] { after = true; });
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QTRY_VERIFY(after); // the event loop goes on
    QCOMPARE(boxes.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.boxes.first().text, QStringLiteral("Unable to write to /x/Options.ini."));
    QCOMPARE(boxes.boxes.first().title, QStringLiteral("Kovasim-sms"));
}

// What a screen reader reads for the window and each control the keyboard reaches: a German name, and
// the caption beside a field as its label.
void TestMainWindow::screenReaderNamesEveryControl()
{
    Fixture f;
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&f.form);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Kovasim SMS"));
    QStringList names;
    for (QWidget* widget : f.form.findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus || widget->focusProxy() || !widget->isVisibleTo(&f.form))
            continue;
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(control);
        const QString name = control->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName()));
        names << name;
    }
    names.sort();
    QCOMPARE(names, (QStringList{"Letzte Empfänger", "Login (Ihre Handynummer)", "Nummer des Empfängers",
                                 "Passwort", "SMS senden", "Text der SMS", "Vorwahl des Empfängers"}));
    for (const char* label : {"Label1", "Label2", "Label3"})
        QVERIFY(f.form.findChild<QLabel*>(QLatin1String(label))->buddy());

    // A chosen entry is the list's value; its name stays.
    RecentRecipientsBox(f.controls.NrBox).append(QStringLiteral("0043650 1234567"));
    f.controls.NrBox->setFocus();
    QTest::keyClick(f.controls.NrBox, Qt::Key_Down);
    QCOMPARE(f.controls.NrBox->currentText(), QStringLiteral("0043650 1234567"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.controls.NrBox);
    QCOMPARE(list->role(), QAccessible::ComboBox);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Letzte Empfänger"));
    QCOMPARE(list->text(QAccessible::Value), QStringLiteral("0043650 1234567"));
    QCOMPARE(list->childCount(), 1);
    QCOMPARE(f.controls.PreNr->text(), QStringLiteral("0043650"));
}

// Beside the message, under "Text:": the counter and every status in the window's own font, each word
// within the place's width (so nothing touches the message field), a note on two lines at most, and no
// tool tip. Run at the normal scale and at twice it.
void TestMainWindow::statusFitsItsPlace()
{
    Fixture f;
    auto* status = f.form.findChild<QLabel*>(QStringLiteral("Status"));
    auto* counter = f.form.findChild<QLabel*>(QStringLiteral("Counter"));
    auto* label = f.form.findChild<QLabel*>(QStringLiteral("Label3"));
    QVERIFY(status && counter && label);
    QVERIFY(status->text().isEmpty());
    for (QLabel* area : {status, counter}) {
        QVERIFY(area->geometry().top() >= label->geometry().bottom());
        QVERIFY(area->geometry().right() < f.controls.Memo->geometry().left() - 1);
        QVERIFY(area->geometry().bottom() <= f.controls.Memo->geometry().bottom());
        QCOMPARE(area->font(), f.form.font());
        QCOMPARE(area->toolTip(), QString());
    }
    const QFontMetrics metrics(status->font());
    const int lineHeight = metrics.lineSpacing();
    const QStringList statuses{stepName(SendSession::LoginPending), stepName(SendSession::ConfirmPending),
                               stepName(SendSession::SmsPending), savingStatus()};
    for (const QString& step : statuses) {
        for (const QString& note : {QString(), closesAfterSendNote(), fileLockedNote()}) {
            const QString text = note.isEmpty() ? step : step + QLatin1Char('\n') + note;
            for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s"))))
                QVERIFY2(metrics.horizontalAdvance(word) <= status->width(), qPrintable(word));
            status->setText(text);
            QVERIFY2(status->heightForWidth(status->width()) <= (note.isEmpty() ? 1 : 3) * lineHeight,
                     qPrintable(text));
        }
    }
    // Past the limit the count stays clear of the message field, however many digits it has.
    for (const int length : {154, 174, 1174}) {
        f.controls.Memo->setPlainText(QString(length, QLatin1Char('x')));
        QTextDocument rendered;
        rendered.setDocumentMargin(0);
        rendered.setDefaultFont(counter->font());
        rendered.setHtml(counter->text());
        rendered.setTextWidth(-1);
        QVERIFY2(rendered.idealWidth() <= counter->width(), qPrintable(rendered.toPlainText()));
    }
}

void TestMainWindow::counterCountsAsTheGatewayDoes_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");  // the counter's text, without its marks
    QTest::addColumn<bool>("marked");    // in the error colour
    QTest::addColumn<QString>("described"); // what a screen reader reads when asked
    // Every line ends in a line break on the wire, the last one too, and each counts one.
    const QString ofTheGateway = QStringLiteral(" Zeichen von höchstens 155, wie das Gateway sie zählt (jeder Zeilenumbruch zählt als ein Zeichen).");
    QTest::newRow("empty") << "" << "0/155" << false << "0" + ofTheGateway;
    QTest::newRow("ASCII") << "Hallo Welt" << "11/155" << false << "11" + ofTheGateway;
    QTest::newRow("umlauts and euro count one") << QStringLiteral("Grüße, 5 €") << "11/155" << false << "11" + ofTheGateway;
    QTest::newRow("line breaks count one") << "a\n\nb\n" << "5/155" << false << "5" + ofTheGateway;
    QTest::newRow("outside the code page") << QStringLiteral("ł😀 ok") << "6/155\n2 × ?" << true << "6" + ofTheGateway + QStringLiteral(" 2 Zeichen kommen als „?“ an; sie sind im Text markiert.");
    QTest::newRow("one outside the code page") << QStringLiteral("ł") << "2/155\n1 × ?" << true << "2" + ofTheGateway + QStringLiteral(" Ein Zeichen kommt als „?“ an; es ist im Text markiert.");
    QTest::newRow("an accent typed apart, composed: none") << QStringLiteral("Cafe\u0301") << "5/155" << false << "5" + ofTheGateway;
    QTest::newRow("exactly the limit") << QString(154, QLatin1Char('x')) << "155/155" << false << "155" + ofTheGateway;
    QTest::newRow("one over") << QString(155, QLatin1Char('x')) << "156/155" << true << "156" + ofTheGateway + QStringLiteral(" Das Gateway kann einen längeren Text kürzen oder die SMS ablehnen.");
    // clang-format on
}

void TestMainWindow::counterCountsAsTheGatewayDoes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, marked);
    QFETCH(QString, described);
    Fixture f;
    auto* counter = f.form.findChild<QLabel*>(QStringLiteral("Counter"));
    QVERIFY(counter);
    f.controls.Memo->setPlainText(text);
    QTextDocument rendered;
    rendered.setHtml(counter->text());
    QCOMPARE(rendered.toPlainText(), shown);
    QCOMPARE(counter->text().contains(QLatin1String("color:")), marked);
    QCOMPARE(counter->accessibleDescription(), described);
    QVERIFY(counter->isVisible());
    QCOMPARE(counter->toolTip(), QString());
}

// A screen reader hears of the counter what its name says, and its name changes when the text crosses
// the limit, once each way; typing within the limit, or on past it, changes it not. (The accessibility
// test hears the announcements themselves through at-spi.)
void TestMainWindow::limitIsAnnouncedWhenCrossed()
{
    Fixture f;
    auto* counter = f.form.findChild<QLabel*>(QStringLiteral("Counter"));
    QStringList names{counter->accessibleName()};
    const auto note = [&] {
        if (counter->accessibleName() != names.constLast())
            names << counter->accessibleName();
    };
    f.controls.Memo->setFocus();
    f.controls.Memo->setPlainText(QString(150, QLatin1Char('x')));
    note();
    for (int key = 0; key < 10; ++key) {
        QTest::keyClick(f.controls.Memo, Qt::Key_Y);
        note();
    }
    for (int key = 0; key < 10; ++key) {
        QTest::keyClick(f.controls.Memo, Qt::Key_Backspace);
        note();
    }
    QCOMPARE(names, (QStringList{"Text höchstens 155 Zeichen lang", "Text länger als 155 Zeichen",
                                 "Text höchstens 155 Zeichen lang"}));
}

// A key held down on Send sends once, and its repeats do not close the outcome box the moment it shows:
// the box takes a fresh press only.
void TestMainWindow::heldKeyLeavesTheBoxOpen_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("flagged"); // the platform marks the repeats; else X11's unmarked pairs
    for (const bool flagged : {true, false}) {
        const char* how = flagged ? "flagged" : "release and press with one time stamp";
        QTest::addRow("Return, %s", how) << int(Qt::Key_Return) << flagged;
        QTest::addRow("Escape, %s", how) << int(Qt::Key_Escape) << flagged;
        QTest::addRow("Space, %s", how) << int(Qt::Key_Space) << flagged;
    }
}

// A key pressed before the box came and held down: its repeats leave the box open, its release too, and
// a fresh press closes it. The events go where the platform's go, to the box's window.
void TestMainWindow::heldKeyLeavesTheBoxOpen()
{
    QFETCH(int, key);
    QFETCH(bool, flagged);
    const auto send = [key](QObject* target, QEvent::Type type, ulong timestamp, bool repeat) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
        event.setTimestamp(timestamp);
        QCoreApplication::sendEvent(target, &event);
    };
    // Pressed in a window where it does nothing, before the box comes.
    QWidget before;
    before.show();
    send(before.windowHandle(), QEvent::KeyPress, 1000, false);
    BoxWatcher boxes;
    boxes.holdOpen = true;
    bool openAfterRepeats = false;
    bool openAfterRelease = false;
    boxes.whileOpen = [&](QMessageBox* box) {
        QWindow* window = box->windowHandle();
        for (ulong at = 1660; at < 2000; at += 40) {
            send(window, QEvent::KeyRelease, at, flagged);
            send(window, QEvent::KeyPress, at, flagged);
        }
        QCoreApplication::processEvents();
        openAfterRepeats = box->isVisible();
        send(window, QEvent::KeyRelease, 2010, false);
        QCoreApplication::processEvents();
        openAfterRelease = box->isVisible();
        send(window, QEvent::KeyPress, 2500, false);
        send(window, QEvent::KeyRelease, 2550, false);
    };
    showMessage(QStringLiteral("SMS gesendet"));
    QVERIFY(openAfterRepeats);
    QVERIFY(openAfterRelease);
    QVERIFY(boxes.openBox.isNull() || !boxes.openBox->isVisible());
    QCOMPARE(boxes.boxes.size(), 1);
}

// Each stretch that would arrive as "?" is marked where it stands, a pair of surrogates as one; a letter
// with a separate accent that composes to a letter of the code page is not marked, one that does not is
// marked whole.
void TestMainWindow::charactersOutsideTheCodePageAreMarked()
{
    Fixture f;
    f.controls.Memo->setPlainText(QStringLiteral("Zł\nä😀\u00A0€ Cafe\u0301 q\u0301"));
    const QList<QTextEdit::ExtraSelection> marks = f.controls.Memo->extraSelections();
    QCOMPARE(marks.size(), 3);
    QCOMPARE(marks.at(0).cursor.selectedText(), QStringLiteral("ł"));
    QCOMPARE(marks.at(1).cursor.selectedText(), QStringLiteral("😀"));
    QCOMPARE(marks.at(2).cursor.selectedText(), QStringLiteral("q\u0301"));
    for (const QTextEdit::ExtraSelection& mark : marks)
        QCOMPARE(mark.format.underlineStyle(), QTextCharFormat::WaveUnderline);
    // The field keeps what was typed; only the copy that is checked and sent is composed.
    QVERIFY(f.controls.Memo->message().contains(QStringLiteral("Cafe\u0301")));
    f.controls.Memo->setPlainText(QStringLiteral("Nur Grüße"));
    QVERIFY(f.controls.Memo->extraSelections().isEmpty());
}

// What Qt itself says in the window, a field's context menu with its shortcuts, is German too, whatever the
// system's language; the texts the program's first version gave stay as they were.
void TestMainWindow::qtsOwnTextsAreGerman()
{
    Fixture f;
    const QStringList expected{
        QStringLiteral("&Rückgängig\tStrg+Z"),    QStringLiteral("Wieder&herstellen\tStrg+Y"),
        QStringLiteral("&Ausschneiden\tStrg+X"),  QStringLiteral("&Kopieren\tStrg+C"),
        QStringLiteral("Einf&ügen\tStrg+V"),      QStringLiteral("Löschen"),
        QStringLiteral("Alles auswählen\tStrg+A")};
    const std::unique_ptr<QMenu> menu(f.controls.UN->createStandardContextMenu());
    QStringList items;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            items << action->text();
    }
    QCOMPARE(items, expected);
    QCOMPARE(f.controls.SendBtn->text(), QStringLiteral("Send"));
    QCOMPARE(QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText), QStringLiteral("Strg+Z"));
}

void TestMainWindow::boxesHaveAFixedFrameAndCentredButtons_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("message box") << 0;
    QTest::newRow("message box with details") << 1;
    QTest::newRow("default error box") << 2;
    QTest::newRow("question") << 3;
}

// Every box is a dialog with a fixed frame (a caption and a close button, no minimise or maximise button),
// without a parent as with one, its row of buttons centred below the text.
void TestMainWindow::boxesHaveAFixedFrameAndCentredButtons()
{
    QFETCH(int, kind);
    BoxWatcher boxes;
    Qt::WindowFlags flags;
    QSize minimum;
    QSize maximum;
    int offCentre = -1;
    boxes.whileOpen = [&](QMessageBox* box) {
        flags = box->windowFlags();
        minimum = box->minimumSize();
        maximum = box->maximumSize();
        QRect row;
        for (QAbstractButton* button : box->buttons()) {
            if (button->isVisible())
                row |= QRect(button->mapTo(box, QPoint()), button->size());
        }
        offCentre = qAbs(row.center().x() - box->rect().center().x());
    };
    switch (kind) {
    case 0:
        showMessage(QStringLiteral("SMS gesendet"));
        break;
    case 1:
        showMessage(QStringLiteral("Kein Passwortspeicher erreichbar."), QStringLiteral("Der Grund"));
        break;
    case 2:
        showDefaultError(QStringLiteral("Asynchronous socket error 111"));
        break;
    default:
        askQuestion(QStringLiteral("Noch einmal senden?"));
        break;
    }
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(minimum, maximum);
    QVERIFY2(offCentre >= 0 && offCentre <= 2, qPrintable(QString::number(offCentre)));
}

void TestMainWindow::outcomeBoxLooksAsAMessageBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("sent") << outcomeText({SendOutcome::Kind::Sent, {}, 0});
    QTest::newRow("refused") << outcomeText({SendOutcome::Kind::Refused, {}, 0});
    QTest::newRow("unknown, connection ended") << outcomeText({SendOutcome::Kind::Unknown, {}, 0});
    QTest::newRow("unknown, the proxy's own answer") << outcomeText({SendOutcome::Kind::Unknown, {}, 503});
}

// The outcome's box, made ahead or when the outcome is known, shows its text as a message box does: the
// same size, and the text in the same place, wrapped alike, at every size of the desktop's font and in a
// font with leading (fonts-dejavu-extra brings one; the Windows program's font under Wine has it); at Qt's
// default font the same to the pixel.
void TestMainWindow::outcomeBoxLooksAsAMessageBox()
{
    QFETCH(QString, text);
    struct Seen
    {
        QSize size;
        QRect text;
        QImage picture;
    };
    Seen seen;
    BoxWatcher boxes;
    boxes.whileOpen = [&seen](QMessageBox* box) {
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        seen = {box->size(), QRect(label->mapTo(box, QPoint()), label->size()), box->grab().toImage()};
    };
    const QFont defaultFont = QApplication::font();
    const auto restore = qScopeGuard([&defaultFont] { QApplication::setFont(defaultFont); });
    QList<QFont> fonts{defaultFont};
    for (const qreal points : {7.0, 9.5, 10.0, 11.0, 12.0}) {
        fonts << defaultFont;
        fonts.last().setPointSizeF(points);
    }
    const QStringList families = QFontDatabase::families();
    const auto withLeading = std::find_if(families.cbegin(), families.cend(), [](const QString& family) {
        return QFontMetrics(QFont(family)).leading() != 0;
    });
    if (withLeading != families.cend())
        fonts << QFont(*withLeading);
    for (const QFont& font : std::as_const(fonts)) {
        QApplication::setFont(font);
        showMessage(text);
        const Seen message = seen;
        prepareOutcomeBox();
        showOutcome(text);
        const Seen prepared = seen;
        showOutcome(text);
        const Seen made = seen;
        for (const Seen& outcome : {prepared, made}) {
            QCOMPARE(outcome.size, message.size);
            QCOMPARE(outcome.text, message.text);
            if (font == defaultFont && qApp->devicePixelRatio() == 1)
                QVERIFY(outcome.picture == message.picture);
        }
    }
    QCOMPARE(boxes.boxes.size(), 3 * fonts.size()); // what was seen is each box's own
}

// The outcome's text can be selected with the mouse wherever a message box's can.
void TestMainWindow::outcomeTextIsSelectedAsInAMessageBox()
{
    QString selected;
    BoxWatcher boxes;
    boxes.whileOpen = [&selected](QMessageBox* box) {
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        const int middle = label->height() / 2;
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, middle));
        QTest::mouseMove(label, QPoint(label->width() - 1, middle));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() - 1, middle));
        selected = label->selectedText();
    };
    const QString text = outcomeText({SendOutcome::Kind::Sent, {}, 0});
    showMessage(text);
    const QString inMessageBox = selected;
    prepareOutcomeBox();
    showOutcome(text);
    QCOMPARE(boxes.boxes.size(), 2);
    QCOMPARE(selected, inMessageBox);
    const auto style = Qt::TextInteractionFlags(
        qApp->style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, nullptr));
    if (style.testFlag(Qt::TextSelectableByMouse))
        QCOMPARE(selected, text);
}

// The icon comes in each size a title bar or task switcher asks for, each the picture of its own file.
void TestMainWindow::programIconHasEachSize()
{
    const QIcon icon = programIcon();
    QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    for (const QSize& size : icon.availableSizes()) {
        const QImage file(QStringLiteral(":/icons/kovasim-sms-%1.png").arg(size.width()));
        QVERIFY(!file.isNull());
        QCOMPARE(icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 file.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
