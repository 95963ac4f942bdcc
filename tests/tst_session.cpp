#include "app/RecentRecipientsBox.h"
#include "app/SendKeyGuard.h"
#include "core/Barrier.h"
#include "GatewayFaults.h"
#include "session/SocketErrors.h"
#include "settings/Options.h"
#include "TestFiles.h"
#include "TestGateway.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h> // after the sockets header, which it must not precede
// After windows.h, whose types it uses.
#include <psapi.h>
#else
#include <cerrno>
#include <netdb.h>
#endif

using namespace kovasim;

namespace {

// The session cookie a request carries: the one the simulator issued, which it checks.
QByteArray cookieSent(const QByteArray& request)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\r\\nCookie: ([^\\r]*)\\r\\n"))
                                              .match(QString::fromLatin1(request));
    return match.captured(1).toLatin1();
}
const QByteArray validLogin = "06501234567";
const QByteArray validPassword = "geheim";
const QString sentText = QStringLiteral("SMS gesendet");
const QString failedText = QStringLiteral("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben");
const QString unknownText =
    QStringLiteral("Ob die SMS gesendet wurde, ist nicht bekannt: Die Verbindung zum Gateway endete, bevor "
                   "es vollständig geantwortet hatte.\n"
                   "Prüfen Sie beim Empfänger, ob sie angekommen ist, bevor Sie sie noch einmal senden.");
const QString unknownAfterTimeLimit =
    QStringLiteral("Asynchronous socket error 5.\nOb die SMS gesendet wurde, ist nicht bekannt: Das Gateway "
                   "hat nicht innerhalb "
                   "von 1 Sekunde vollständig geantwortet, und es wurde nicht länger gewartet.\nPrüfen Sie "
                   "beim Empfänger, ob sie "
                   "angekommen ist, bevor Sie sie noch einmal senden.");
constexpr int waitBoundMs = 10000;
#ifdef Q_OS_WIN
constexpr int connectionRefused = WSAECONNREFUSED;
constexpr int networkUnreachable = WSAENETUNREACH;
#else
constexpr int connectionRefused = ECONNREFUSED;
constexpr int networkUnreachable = ENETUNREACH;
#endif

// Wine's sockets do not pass on a reset the peer sends while the program only waits to read: such a row
// would wait for the time limit there, which real Windows does not.
bool runsUnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

using Exchange = TestGatewaySim::Exchange;
using Fault = TestGatewaySim::Fault;

} // namespace

// A window pointed at the simulator on an ephemeral port, with every box recorded and answered.
struct SessionFixture
{
    SessionFixture()
        : optionsPath(optionsDir.filePath(QStringLiteral("Options.ini"))),
          form(OptionsLocation{optionsPath, false}), controls(form)
    {
        if (!putFile(optionsPath, initialOptions))
            qFatal("cannot write the options file");
        RecentRecipientsBox list(controls.NrBox);
        list.append(QStringLiteral("0043660 1"));
        list.append(QStringLiteral("0043660 2"));
        TestGatewaySim::Config config;
        config.accounts = {{validLogin, validPassword}};
        config.host = "localhost";
        sim.setConfig(config);
        if (!sim.listen())
            qFatal("the gateway simulator cannot listen");
        form.setGateway(QStringLiteral("localhost"), sim.port());
        form.show();
        controls.fill(QString::fromLatin1(validLogin), QString::fromLatin1(validPassword),
                      QStringLiteral("0650"), QStringLiteral("7654321"),
                      QStringLiteral("Hallo Welt\n50% mehr"));
        QObject::connect(&form.sendSession(), &SendSession::stepChanged, &form,
                         [this](qint32 step) { steps << step; });
        QObject::connect(&sim, &TestGatewaySim::replyFinished, &form, [this] { ++finishedConnections; });
        // Why the gateway refused something is the first thing to know when a case fails.
        QObject::connect(&sim, &TestGatewaySim::requestRejected, &form,
                         [](const QString& reason) { qWarning("gateway rejected: %s", qPrintable(reason)); });
        QObject::connect(&sim, &TestGatewaySim::requestRefused, &form,
                         [](TestGatewaySim::Exchange, const QString& reason) {
                             qWarning("gateway refused: %s", qPrintable(reason));
                         });
    }

    void setFault(Fault fault, TestGatewaySim::Exchanges on = TestGatewaySim::Exchanges(Exchange::Login) |
                                                              Exchange::Confirm | Exchange::Send)
    {
        TestGatewaySim::Config config = sim.config();
        config.fault = fault;
        config.faultOn = on;
        sim.setConfig(config);
    }

    int sent() const { return int(sim.messages().size()); }

    QByteArray optionsText() const { return fileContent(optionsPath); }

    static const QByteArray initialOptions;
    static const QByteArray optionsAfterSend;
    static const QStringList loadedRecipients;
    QTemporaryDir optionsDir;
    QString optionsPath;
    int finishedConnections = 0;
    TestGatewaySim sim;
    BoxWatcher boxes;
    TMainForm form;
    FormControls controls;
    QList<qint32> steps;
};

const QByteArray SessionFixture::initialOptions =
    "[Userdata]\r\nUsername=06501234567\r\n[To]\r\nNumber1=0043660 1\r\n";
// The save puts this run's recipient on top of the list the file holds; nothing else changes.
const QByteArray SessionFixture::optionsAfterSend =
    "[Userdata]\r\nUsername=06501234567\r\n[To]\r\nNumber1=0043650 7654321\r\nNumber2=0043660 1\r\n";
const QStringList SessionFixture::loadedRecipients = {QStringLiteral("0043660 1"),
                                                      QStringLiteral("0043660 2")};

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void completeSessionPutsTheRequestsOnTheWireAsBuilt();
    void faultMatrix_data();
    void faultMatrix();
    void clickInEveryStep_data();
    void clickInEveryStep();
    void clickWhileTheConnectionIsBeingOpenedChangesNothing();
    void statusShowsTheRunningExchange();
    void focusComesBackToSend();
    void focusComesBackWhenTheWindowIsActiveFirst();
    void endlessReplyCannotFillTheMemory_data();
    void endlessReplyCannotFillTheMemory();
    void everySocketFailureIsExplained_data();
    void everySocketFailureIsExplained();
    void gatewayEndsTheSendConnectionWhileTheBoxIsOpen();
    void editsDuringTheSendChangeNothing_data();
    void editsDuringTheSendChangeNothing();
    void keysPressedDuringTheSendLandNowhere_data();
    void keysPressedDuringTheSendLandNowhere();
    void returnTwiceOnTheOutcomeBoxSendsOnce();
    void sameSmsAgainAsksFirst_data();
    void sameSmsAgainAsksFirst();
    void everyUnknownSmsOfTheRunAsksFirst();
    void refusedLoginAfterAGoodSendSendsNothing_data();
    void refusedLoginAfterAGoodSendSendsNothing();
    void closeDuringTheSendShowsTheOutcome_data();
    void closeDuringTheSendShowsTheOutcome();
    void secondCloseDuringTheSendAsksFirst_data();
    void secondCloseDuringTheSendAsksFirst();
    void unsupportedCharactersAskBeforeSending_data();
    void unsupportedCharactersAskBeforeSending();
    void outcomeIsReportedOnceWhileItsBoxStaysOpen();
    void secondPressAfterASentSmsSendsAgain();

private:
    void completeSendWorks(SessionFixture& f);
};

void TestSession::initTestCase()
{
    setProgramTitle(QStringLiteral("Kovasim-sms"));
    setFailureReporter(&showDefaultError);
}

// After any failure, the next click has to run a complete session: of another SMS, which goes out unasked.
void TestSession::completeSendWorks(SessionFixture& f)
{
    f.setFault(Fault::None);
    f.form.setSendTimeLimit(30000);
    f.form.setGateway(QStringLiteral("localhost"), f.sim.port());
    const int boxesBefore = int(f.boxes.boxes.size());
    const int sentBefore = f.sent();
    f.controls.Memo->setPlainText(QStringLiteral("Noch eine, die %1.").arg(sentBefore + 1));
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), boxesBefore + 1, waitBoundMs);
    QCOMPARE(f.boxes.boxes.last().text, sentText);
    QCOMPARE(f.sent(), sentBefore + 1);
    QCOMPARE(f.form.sendSession().step(), qint32(SendSession::SmsSent));
}

void TestSession::completeSessionPutsTheRequestsOnTheWireAsBuilt()
{
    SessionFixture f;
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);

    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.steps, (QList<qint32>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(f.sim.connectionCount(), 3);
    QCOMPARE(f.sim.requests().size(), 3);

    const SendOrder order{QString::fromLatin1(validLogin), QString::fromLatin1(validPassword),
                          QStringLiteral("0043650"), QStringLiteral("7654321"),
                          QStringLiteral("Hallo Welt\n50% mehr")};
    const QByteArray host = "localhost";
    QCOMPARE(f.sim.requests().at(0), buildLoginRequest(order, host));
    const QByteArray cookie = cookieSent(f.sim.requests().at(1));
    QVERIFY(!cookie.isEmpty());
    QCOMPARE(f.sim.requests().at(1), buildConfirmRequest(order, host, cookie));
    QCOMPARE(f.sim.requests().at(2), buildSendRequest(order, host, cookie));

    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.sim.messages().first().text, QStringLiteral("Hallo Welt\r50% mehr\r"));
    QCOMPARE(f.controls.recipients(), QStringList{"0043650 7654321"} + SessionFixture::loadedRecipients);
    QVERIFY(!f.form.sendSession().connection().isConnected());
}

namespace {
// How the gateway is reached in a row of the fault matrix.
enum class Route { Simulator, ClosedPort, Unreachable, UnresolvableName };
} // namespace
Q_DECLARE_METATYPE(Route)

void TestSession::faultMatrix_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<TestGatewaySim::Exchanges>("on");
    QTest::addColumn<bool>("lengthAnnounced");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("shown"); // the box's whole text; "*" stands for the system's own text
    QTest::addColumn<bool>("error");    // the default error box rather than the outcome box

    const TestGatewaySim::Exchanges all = TestGatewaySim::Exchanges(Exchange::Login) | Exchange::Confirm | Exchange::Send;
    const Route sim = Route::Simulator;
    const QString timeLimit = QStringLiteral("Asynchronous socket error 5.\nDas Gateway hat nicht innerhalb von 1 Sekunde geantwortet.");
    // Every fault of the simulator's table at every exchange, as the window shows what the send came to.
    for (const kovasim::sim::FaultCase& fault : kovasim::sim::faultCases()) {
        QString shown;
        bool error = false;
        switch (fault.decision()) {
        case kovasim::sim::Decision::Sent:
            shown = sentText;
            break;
        case kovasim::sim::Decision::Refused:
            shown = failedText;
            break;
        case kovasim::sim::Decision::Unknown:
            // The time limit keeps its error line above the German ones, in the box of every socket error.
            shown = fault.row->fault == Fault::NeverAnswer ? unknownAfterTimeLimit : unknownText;
            error = fault.row->fault == Fault::NeverAnswer;
            break;
        case kovasim::sim::Decision::Failed:
            shown = timeLimit;
            error = true;
            break;
        }
        QTest::newRow(qPrintable(fault.name())) << fault.row->fault << TestGatewaySim::Exchanges(fault.exchange) << fault.lengthAnnounced << 1 << sim << shown << error;
    }
    QTest::newRow("every reply in 1-byte pieces") << Fault::Pieces << all << false << 1 << sim << sentText << false;
    QTest::newRow("every reply in 7-byte pieces") << Fault::Pieces << all << true << 7 << sim << sentText << false;
    // The result value is complete at its "&": no need to wait for a line end or the gateway's close.
    QTest::newRow("replies left open") << Fault::KeepOpen << all << false << 0 << sim << sentText << false;
    QTest::newRow("refused connection") << Fault::None << all << false << 0 << Route::ClosedPort << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist nicht erreichbar (Verbindung abgelehnt). Prüfen Sie die Internetverbindung.").arg(connectionRefused) << true;
    QTest::newRow("unreachable network") << Fault::None << all << false << 0 << Route::Unreachable << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist über das Netz nicht erreichbar. Prüfen Sie die Internetverbindung.").arg(networkUnreachable) << true;
    // A name the resolver refuses at once: no network needed, none waited for.
    QTest::newRow("failed name lookup") << Fault::None << all << false << 0 << Route::UnresolvableName << QStringLiteral("Windows socket error: * (%1), on API 'ASync Lookup'\nDie Adresse des Gateways wurde nicht gefunden. Prüfen Sie die Internetverbindung.").arg(EAI_NONAME) << true;
    // clang-format on
}

// Each row ends with Send usable again and a good send right after.
void TestSession::faultMatrix()
{
    QFETCH(Fault, fault);
    QFETCH(TestGatewaySim::Exchanges, on);
    QFETCH(bool, lengthAnnounced);
    QFETCH(int, pieceSize);
    QFETCH(Route, route);
    QFETCH(QString, shown);
    QFETCH(bool, error);
    if (route == Route::Unreachable && !qEnvironmentVariableIsSet("KOVASIM_TEST_PRIVATE_NETWORK"))
        QSKIP("needs a network of its own without routes (tests/in-private-network.sh)");
    if (fault == Fault::ResetAfter && runsUnderWine())
        QSKIP("Wine does not report a reset while the program waits to read");
    SessionFixture f;
    f.setFault(fault, on);
    TestGatewaySim::Config config = f.sim.config();
    config.pieceSize = qMax(pieceSize, 1);
    config.pieceDelayMs = 1;
    config.announceLength = lengthAnnounced;
    f.sim.setConfig(config);
    // Shortened where the limit is what the row is about; a reply trickling in byte by byte takes longer.
    f.form.setSendTimeLimit(fault == Fault::NeverAnswer ? 500 : 30000);
    QTcpServer closed;
    if (route == Route::ClosedPort) {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        f.form.setGateway(QStringLiteral("127.0.0.1"), port);
    } else if (route == Route::Unreachable) {
        f.form.setGateway(QStringLiteral("192.0.2.1"), 80); // an address for examples, routed nowhere here
    } else if (route == Route::UnresolvableName) {
        f.form.setGateway(QStringLiteral("gateway..invalid"), f.sim.port());
    }

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    // Nothing more comes: later pieces, the gateway's end and the time limit give no second box.
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().connection().isConnected() &&
                                 !f.form.sendSession().connection().isOpening(),
                             waitBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.finishedConnections, f.sim.connectionCount(), waitBoundMs);
    QVERIFY(!f.form.sendSession().tick().isActive());
    QCoreApplication::processEvents();
    QCOMPARE(f.boxes.boxes.size(), 1);
    QVERIFY(f.controls.SendBtn->isEnabled());
    QVERIFY(!f.form.sendSession().isRunning());

    const ShownBox box = f.boxes.boxes.first();
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(shown).replace(QStringLiteral("\\*"), QStringLiteral(".+"))));
    QVERIFY2(pattern.match(box.text).hasMatch(), qPrintable(box.text));
    QCOMPARE(box.icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
    const bool sent = box.text == sentText;
    QCOMPARE(f.controls.recipients(), sent ? QStringList{"0043650 7654321"} + SessionFixture::loadedRecipients
                                           : SessionFixture::loadedRecipients);
    QCOMPARE(f.optionsText(), SessionFixture::initialOptions);
    if (!error)
        QCOMPARE(f.form.sendSession().step(), qint32(SendSession::SmsSent));

    completeSendWorks(f);
}

namespace {
enum class Press { Mouse, Space, Enter, Call };
} // namespace
Q_DECLARE_METATYPE(Press)

void TestSession::clickInEveryStep_data()
{
    // clang-format off
    QTest::addColumn<qint32>("step");
    QTest::addColumn<Press>("press");
    for (qint32 step = SendSession::LoginPending; step <= SendSession::SmsSent; ++step) {
        QTest::addRow("step %d, mouse", step) << step << Press::Mouse;
        QTest::addRow("step %d, Space", step) << step << Press::Space;
    }
    QTest::newRow("step 6, Enter") << qint32(SendSession::SmsSent) << Press::Enter;
    QTest::newRow("step 3, the click signal itself") << qint32(SendSession::ConfirmPending) << Press::Call;
    // clang-format on
}

// A slow gateway and further presses of Send in each step of the session: they start nothing. The one
// SMS goes out once, its outcome is shown once, and Send works again afterwards.
void TestSession::clickInEveryStep()
{
    QFETCH(qint32, step);
    QFETCH(Press, press);
    SessionFixture f;
    TestGatewaySim::Config config = f.sim.config();
    config.answerDelayMs = 30;
    f.sim.setConfig(config);
    int pressed = 0;
    QObject::connect(&f.form.sendSession(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
        if (entered != step || pressed > 0)
            return;
        for (int i = 0; i < 3; ++i, ++pressed) {
            switch (press) {
            case Press::Mouse:
                QTest::mouseClick(f.controls.SendBtn, Qt::LeftButton);
                break;
            case Press::Space:
                QTest::keyClick(f.controls.SendBtn, Qt::Key_Space);
                break;
            case Press::Enter:
                QTest::keyClick(f.controls.SendBtn, Qt::Key_Return);
                break;
            case Press::Call:
                f.controls.SendBtn->click();
                break;
            }
        }
        QVERIFY(!f.controls.SendBtn->isEnabled());
    });

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled(), waitBoundMs);
    QCOMPARE(pressed, 3);
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.steps, (QList<qint32>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(f.sim.requests().size(), 3);
    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.controls.recipients().first(), QStringLiteral("0043650 7654321"));

    completeSendWorks(f);
    QCOMPARE(f.sent(), 2);
}

// The attempt under way is neither abandoned nor doubled by a press while it connects.
void TestSession::clickWhileTheConnectionIsBeingOpenedChangesNothing()
{
    SessionFixture f;
    bool clicked = false;
    // Right after the tick of step 3 has begun the attempt, before it can have connected.
    QObject::connect(&f.form.sendSession().tick(), &OneShotTick::timeout, &f.form, [&] {
        if (f.form.sendSession().step() == SendSession::ConfirmPending && !clicked) {
            QVERIFY(f.form.sendSession().connection().isOpening());
            clicked = true;
            f.controls.SendBtn->click();
        }
    });
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QVERIFY(clicked);

    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.sim.requests().size(), 3);
    QCOMPARE(f.sim.connectionCount(), 3);
}

// Which exchange runs shows beside the message, with a busy cursor; both go with the end of the send.
void TestSession::statusShowsTheRunningExchange()
{
    SessionFixture f;
    QMap<qint32, QString> statusAt;
    QMap<qint32, Qt::CursorShape> cursorAt;
    const auto* status = f.form.findChild<QLabel*>(QStringLiteral("Status"));
    QVERIFY(status);
    QVERIFY(status->text().isEmpty());
    QObject::connect(&f.form.sendSession(), &SendSession::stepChanged, &f.form, [&](qint32 step) {
        statusAt[step] = status->text();
        cursorAt[step] = f.form.cursor().shape();
    });
    QString statusWhileBoxOpen;
    f.boxes.whileOpen = [&](QMessageBox*) { statusWhileBoxOpen = status->text(); };

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled(), waitBoundMs);
    const QStringList expected{QStringLiteral("Login"),   QStringLiteral("Login"),  QStringLiteral("Sitzung"),
                               QStringLiteral("Sitzung"), QStringLiteral("Senden"), QStringLiteral("Senden")};
    QCOMPARE(statusAt.values(), expected);
    for (const Qt::CursorShape shape : cursorAt)
        QCOMPARE(shape, Qt::BusyCursor);
    QCOMPARE(statusWhileBoxOpen, QStringLiteral("Senden"));
    QVERIFY(status->text().isEmpty());
    QCOMPARE(f.form.cursor().shape(), Qt::ArrowCursor);
}

// Send had the focus at the press; after the outcome box it has it again, so Space sends again.
void TestSession::focusComesBackToSend()
{
    SessionFixture f;
    f.form.activateWindow();
    f.controls.SendBtn->setFocus();
    QTRY_VERIFY(f.controls.SendBtn->hasFocus());
    QTest::keyClick(f.controls.SendBtn, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled(), waitBoundMs);
    // The window's focus is Send's again; it shows once the window is active again after the box.
    QCOMPARE(f.form.focusWidget(), f.controls.SendBtn);
    f.form.activateWindow();
    QTRY_VERIFY(f.controls.SendBtn->hasFocus());

    // Another SMS, once the moment after the box in which Send ignores its keys has passed.
    f.controls.Memo->setPlainText(QStringLiteral("Und noch eine"));
    const auto* keys = f.controls.SendBtn->findChild<SendKeyGuard*>();
    QVERIFY(keys);
    QTRY_VERIFY(!keys->isQuiet());
    QTest::keyClick(f.controls.SendBtn, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, waitBoundMs);
    QCOMPARE(f.sent(), 2);
}

// The window may be active again before the send's end has been handled (an accessibility listener on
// the bus makes that so): the status that held the focus during the send goes, and the focus still comes
// back to where it was, not to the login field with its text selected.
void TestSession::focusComesBackWhenTheWindowIsActiveFirst()
{
    SessionFixture f;
    f.form.activateWindow();
    f.controls.SendBtn->setFocus();
    QTRY_VERIFY(f.controls.SendBtn->hasFocus());
    f.boxes.holdOpen = true;
    f.boxes.whileOpen = [&f](QMessageBox* box) {
        box->hide();
        f.form.activateWindow();
        QTRY_VERIFY(f.form.isActiveWindow());
        f.boxes.closeOpenBox();
    };
    QTest::keyClick(f.controls.SendBtn, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled(), waitBoundMs);
    QCOMPARE(f.form.focusWidget(), f.controls.SendBtn);
    QVERIFY(f.controls.SendBtn->hasFocus());
}

void TestSession::gatewayEndsTheSendConnectionWhileTheBoxIsOpen()
{
    SessionFixture f;
    bool endedWhileOpen = false;
    f.boxes.whileOpen = [&](QMessageBox*) {
        // The simulator ends every connection after its reply; the disconnect event runs inside the box.
        QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().connection().isConnected(), waitBoundMs);
        QCOMPARE(f.form.sendSession().step(), qint32(SendSession::SmsSent));
        endedWhileOpen = true;
    };
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.openBox, waitBoundMs);
    QVERIFY(endedWhileOpen);
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.form.sendSession().step(), qint32(SendSession::SmsSent));
}

namespace {
enum class Field { Login, Password, Prefix, Number, Message, RecentRecipient };

// What the click saw in the fixture's fields, the prefix in its international form.
SendOrder orderAtTheClick()
{
    return {QString::fromLatin1(validLogin), QString::fromLatin1(validPassword), QStringLiteral("0043650"),
            QStringLiteral("7654321"), QStringLiteral("Hallo Welt\n50% mehr")};
}

// The three requests of a send of this order, with the cookie the gateway gave it.
QList<QByteArray> requestsOf(const SendOrder& order, const QByteArray& cookie)
{
    const QByteArray host = "localhost";
    return {buildLoginRequest(order, host), buildConfirmRequest(order, host, cookie),
            buildSendRequest(order, host, cookie)};
}
} // namespace
Q_DECLARE_METATYPE(Field)

void TestSession::editsDuringTheSendChangeNothing_data()
{
    QTest::addColumn<qint32>("step");
    QTest::addColumn<Field>("field");
    const QList<std::pair<Field, const char*>> fields = {
        {Field::Login, "login"},   {Field::Password, "password"}, {Field::Prefix, "prefix"},
        {Field::Number, "number"}, {Field::Message, "message"},   {Field::RecentRecipient, "list"}};
    for (qint32 step = SendSession::LoginPending; step <= SendSession::SmsSent; ++step) {
        for (const auto& [field, name] : fields)
            QTest::addRow("step %d, %s", step, name) << step << field;
    }
}

// In every step, a field the user types into, or an entry chosen in the list, takes nothing: the fields
// are read-only and look so. Even a field changed from outside (as here with setText) changes no byte of
// the send: the requests and the remembered recipient are those of the click.
void TestSession::editsDuringTheSendChangeNothing()
{
    QFETCH(qint32, step);
    QFETCH(Field, field);
    SessionFixture f;
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    bool edited = false;
    QObject::connect(&f.form.sendSession(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
        if (entered != step || edited)
            return;
        edited = true;
        QLineEdit* line = nullptr;
        switch (field) {
        case Field::Login:
            line = f.controls.UN;
            break;
        case Field::Password:
            line = f.controls.PW;
            break;
        case Field::Prefix:
            line = f.controls.PreNr;
            break;
        case Field::Number:
            line = f.controls.ToNr;
            break;
        case Field::Message: {
            const QString before = f.controls.Memo->message();
            QVERIFY(f.controls.Memo->isReadOnly());
            f.controls.Memo->setFocus();
            QTest::keyClicks(f.controls.Memo, QStringLiteral("abc"));
            QCOMPARE(f.controls.Memo->message(), before);
            f.controls.Memo->setPlainText(QStringLiteral("Etwas ganz anderes"));
            return;
        }
        case Field::RecentRecipient:
            QVERIFY(!f.controls.NrBox->isEnabled());
            QTest::keyClick(f.controls.NrBox, Qt::Key_Down);
            QCOMPARE(f.controls.PreNr->text(), QStringLiteral("0043650"));
            QCOMPARE(f.controls.ToNr->text(), QStringLiteral("7654321"));
            return;
        }
        const QString before = line->text();
        QVERIFY(line->isReadOnly());
        line->setFocus();
        QTest::keyClicks(line, QStringLiteral("9x"));
        QCOMPARE(line->text(), before);
        line->setText(QStringLiteral("1111111"));
    });

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QVERIFY(edited);
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.sim.requests(), requestsOf(orderAtTheClick(), cookieSent(f.sim.requests().value(1))));
    QCOMPARE(f.sim.messages().first().text, QStringLiteral("Hallo Welt\r50% mehr\r"));
    QCOMPARE(f.controls.recipients().first(), QStringLiteral("0043650 7654321"));
    // Editable again the moment the send has ended.
    for (QLineEdit* line : {f.controls.UN, f.controls.PW, f.controls.PreNr, f.controls.ToNr})
        QVERIFY(!line->isReadOnly());
    QVERIFY(!f.controls.Memo->isReadOnly());
    QVERIFY(f.controls.NrBox->isEnabled());
}

void TestSession::keysPressedDuringTheSendLandNowhere_data()
{
    QTest::addColumn<qint32>("step");
    QTest::addColumn<int>("key");
    for (qint32 step = SendSession::LoginPending; step <= SendSession::SmsSent; ++step) {
        QTest::addRow("step %d, Space held", step) << step << int(Qt::Key_Space);
        QTest::addRow("step %d, Enter held", step) << step << int(Qt::Key_Return);
    }
}

// Space or Enter held on Send after it was pressed: while the send runs the focus waits on no control
// that takes text, so the repeats change no byte of the message, and no second SMS goes out.
void TestSession::keysPressedDuringTheSendLandNowhere()
{
    QFETCH(qint32, step);
    QFETCH(int, key);
    SessionFixture f;
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    f.controls.SendBtn->setFocus();
    QTRY_VERIFY(f.controls.SendBtn->hasFocus());
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    int repeats = 0;
    QObject::connect(&f.form.sendSession(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
        if (entered != step || repeats > 0)
            return;
        for (; repeats < 5; ++repeats) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QVERIFY2(!qobject_cast<QLineEdit*>(focus) && !qobject_cast<QTextEdit*>(focus),
                     qPrintable(focus->objectName()));
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, true);
            QApplication::sendEvent(focus, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    });

    QTest::keyClick(f.controls.SendBtn, Qt::Key(key));
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled(), waitBoundMs);
    QCOMPARE(repeats, 5);
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.sim.messages().first().text, QStringLiteral("Hallo Welt\r50% mehr\r"));
    QCOMPARE(f.controls.Memo->message(), QStringLiteral("Hallo Welt\n50% mehr"));
    QCOMPARE(f.form.focusWidget(), f.controls.SendBtn);
}

// Return pressed once more than the outcome box needs, or held: the box closes, and the press after it
// does not send the SMS again. Pressed later, Send asks first, since the same SMS just went out.
void TestSession::returnTwiceOnTheOutcomeBoxSendsOnce()
{
    SessionFixture f;
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    f.controls.SendBtn->setFocus();
    QTRY_VERIFY(f.controls.SendBtn->hasFocus());
    f.boxes.holdOpen = true;
    f.boxes.whileOpen = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); };

    QTest::keyClick(f.controls.SendBtn, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled() && !f.boxes.openBox, waitBoundMs);
    QCOMPARE(f.form.focusWidget(), f.controls.SendBtn);
    // The second press of a double press, and the repeats of a held key.
    QTest::keyClick(f.controls.SendBtn, Qt::Key_Return);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(f.controls.SendBtn, &repeat);
    QVERIFY(!f.form.sendSession().isRunning());
    QCOMPARE(f.boxes.boxes.size(), 1);

    // A deliberate press later is the user's: the same SMS goes again, unasked, as the gateway took the
    // first.
    const auto* keys = f.controls.SendBtn->findChild<SendKeyGuard*>();
    QTRY_VERIFY(!keys->isQuiet());
    QApplication::sendEvent(f.controls.SendBtn, &repeat);
    QCOMPARE(f.boxes.boxes.size(), 1);
    QTest::keyClick(f.controls.SendBtn, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, waitBoundMs);
    QCOMPARE(f.boxes.texts(), (QStringList{sentText, sentText}));
    QCOMPARE(f.sent(), 2);
}

void TestSession::sameSmsAgainAsksFirst_data()
{
    // clang-format off
    QTest::addColumn<QString>("again");  // the message at the second press
    QTest::addColumn<QString>("answer"); // the button clicked; empty: Escape
    QTest::addColumn<int>("sent");       // SMS the gateway took in all
    const QString typed = QStringLiteral("Hallo Welt\n50% mehr");
    QTest::newRow("Ja sends it again") << typed << QStringLiteral("Ja") << 2;
    QTest::newRow("Nein sends nothing") << typed << QStringLiteral("Nein") << 1;
    QTest::newRow("Escape is Nein") << typed << QString() << 1;
    // What never reaches the wire makes no other SMS: a line ended with Shift+Enter, one final line break.
    QTest::newRow("Shift+Enter for Enter, Nein") << QStringLiteral("Hallo Welt\u202850% mehr") << QStringLiteral("Nein") << 1;
    QTest::newRow("a final line break more, Nein") << QStringLiteral("Hallo Welt\n50% mehr\n") << QStringLiteral("Nein") << 1;
    // clang-format on
}

// After an outcome nobody knows, the same SMS again is asked for first: it may be there. The question
// names when it went out, which may be some while ago.
void TestSession::sameSmsAgainAsksFirst()
{
    QFETCH(QString, again);
    QFETCH(QString, answer);
    QFETCH(int, sent);
    SessionFixture f;
    f.setFault(Fault::CloseWithoutData, Exchange::Send);
    const QDateTime before = QDateTime::currentDateTime();
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().isRunning(), waitBoundMs);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(f.boxes.texts(), QStringList{unknownText});
    QCOMPARE(f.sent(), 1); // the gateway took it; its answer never came

    f.setFault(Fault::None);
    f.controls.Memo->setPlainText(again);
    f.boxes.answer = answer;
    if (answer.isEmpty()) {
        f.boxes.holdOpen = true;
        f.boxes.whileOpen = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); };
    }
    f.controls.SendBtn->click();
    QCOMPARE(f.boxes.boxes.size(), 2);
    const QRegularExpression question(
        QStringLiteral("^Es ist nicht bekannt, ob die SMS, die um (\\d\\d:\\d\\d) Uhr an 0043650 "
                       "7654321 ging, angekommen ist\\. Noch einmal senden\\?$"));
    const QRegularExpressionMatch asked = question.match(f.boxes.boxes.at(1).text);
    QVERIFY2(asked.hasMatch(), qPrintable(f.boxes.boxes.at(1).text));
    QVERIFY(asked.captured(1) == before.toString(QStringLiteral("HH:mm")) ||
            asked.captured(1) == after.toString(QStringLiteral("HH:mm")));
    QCOMPARE(f.boxes.boxes.at(1).title, QStringLiteral("Kovasim-sms"));
    QCOMPARE(f.boxes.boxes.at(1).buttons, (QStringList{"&Ja", "&Nein"}));
    f.boxes.whileOpen = nullptr;
    f.boxes.holdOpen = false;
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), sent == 2 ? 3 : 2, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().isRunning(), waitBoundMs);
    QCOMPARE(f.sent(), sent);
    QCOMPARE(f.controls.Memo->message(), again);

    // Another text, or another recipient, is another SMS: no question.
    f.controls.ToNr->setText(QStringLiteral("7654322"));
    const qsizetype shown = f.boxes.boxes.size();
    f.controls.SendBtn->click();
    // The gateway counts the SMS before its answer is back: the outcome's box is what ends the send.
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), shown + 1, waitBoundMs);
    QCOMPARE(f.sent(), sent + 1);
    QCOMPARE(f.boxes.boxes.constLast().text, sentText);
}

// A second SMS whose outcome nobody knows does not make the first one forgotten: each asks first.
void TestSession::everyUnknownSmsOfTheRunAsksFirst()
{
    SessionFixture f;
    f.setFault(Fault::CloseWithoutData, Exchange::Send);
    for (const QString& text : {QStringLiteral("AAA"), QStringLiteral("BBB")}) {
        f.controls.Memo->setPlainText(text);
        const qsizetype shown = f.boxes.boxes.size();
        f.controls.SendBtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), shown + 1, waitBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().isRunning(), waitBoundMs);
        QCOMPARE(f.boxes.boxes.constLast().text, unknownText);
    }
    QCOMPARE(f.sent(), 2);

    f.setFault(Fault::None);
    f.boxes.answer = QStringLiteral("Nein");
    for (const QString& text : {QStringLiteral("AAA"), QStringLiteral("BBB")}) {
        f.controls.Memo->setPlainText(text);
        f.controls.SendBtn->click();
        QVERIFY2(
            f.boxes.boxes.constLast().text.startsWith(QStringLiteral("Es ist nicht bekannt, ob die SMS")),
            qPrintable(text));
        QVERIFY(!f.form.sendSession().isRunning());
    }
    QCOMPARE(f.sent(), 2);
}

// A second press after "SMS gesendet" sends again without a question: the checks keep nothing from one
// click to the next, and doubled or held keys never reach Send.
void TestSession::secondPressAfterASentSmsSendsAgain()
{
    SessionFixture f;
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().isRunning(), waitBoundMs);
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, waitBoundMs);
    QCOMPARE(f.boxes.texts(), (QStringList{sentText, sentText}));
    QCOMPARE(f.sent(), 2);
}

void TestSession::refusedLoginAfterAGoodSendSendsNothing_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << QString::fromLatin1(validLogin) << QStringLiteral("falsch");
    QTest::newRow("another login") << QStringLiteral("06509999999") << QString::fromLatin1(validPassword);
}

// Every send logs in anew: a login the gateway refuses never sends under the session of the send before.
void TestSession::refusedLoginAfterAGoodSendSendsNothing()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    SessionFixture f;
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().isRunning(), waitBoundMs);
    QCOMPARE(f.sent(), 1);

    f.controls.UN->setText(login);
    f.controls.PW->setText(password);
    f.controls.Memo->setPlainText(QStringLiteral("Zweite"));
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, waitBoundMs);
    QCOMPARE(f.boxes.boxes.at(1).text, failedText);
    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.sim.requests().size(), 6);
    QVERIFY2(f.sim.requests().at(4).contains("jsessionid=&"), f.sim.requests().at(4).constData());
    QVERIFY(f.sim.requests().at(5).endsWith("\r\nCookie: \r\n\r\n"));
}

void TestSession::closeDuringTheSendShowsTheOutcome_data()
{
    QTest::addColumn<qint32>("step");
    for (qint32 step = SendSession::LoginPending; step <= SendSession::SmsSent; ++step)
        QTest::addRow("step %d", step) << step;
}

// A close request while the send runs waits for it: the outcome is shown, a sent SMS's recipient is
// remembered and saved, and then the window closes.
void TestSession::closeDuringTheSendShowsTheOutcome()
{
    QFETCH(qint32, step);
    SessionFixture f;
    const auto* status = f.form.findChild<QLabel*>(QStringLiteral("Status"));
    QString statusAtClose;
    bool visibleAfterClose = false;
    QObject::connect(&f.form.sendSession(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
        if (entered != step || !statusAtClose.isEmpty())
            return;
        f.form.close();
        visibleAfterClose = f.form.isVisible();
        statusAtClose = status->text();
    });
    QSignalSpy saved(&f.form, &TMainForm::saveFinished);
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, waitBoundMs);
    QVERIFY(visibleAfterClose);
    QVERIFY2(statusAtClose.endsWith(QStringLiteral("\nSchließt danach")), qPrintable(statusAtClose));
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QVERIFY(!f.form.isVisible());
    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.optionsText(), SessionFixture::optionsAfterSend);
}

void TestSession::secondCloseDuringTheSendAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Nein: the window waits for the outcome") << QStringLiteral("Nein");
    QTest::newRow("Ja: the window closes at once") << QStringLiteral("Ja");
    // Left open: the send ends meanwhile, and the question goes with the window.
    QTest::newRow("no answer: the question goes when the send has ended") << QString();
}

void TestSession::secondCloseDuringTheSendAsksFirst()
{
    QFETCH(QString, answer);
    SessionFixture f;
    TestGatewaySim::Config config = f.sim.config();
    config.answerDelayMs = 200;
    f.sim.setConfig(config);
    f.boxes.answer = answer;
    // The question stays open; the outcome box that comes meanwhile is answered as usual.
    f.boxes.whileOpen = [&f, answer](QMessageBox* box) {
        f.boxes.holdOpen = answer.isEmpty() && box->buttons().size() > 1;
    };
    bool closed = false;
    QObject::connect(&f.form.sendSession(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
        if (entered != SendSession::ConfirmSent || closed)
            return;
        closed = true;
        // From the event loop, as a user's clicks come, not from inside the session's own signal.
        QTimer::singleShot(0, &f.form, [&f] {
            f.form.close();
            f.form.close();
        });
    });
    QSignalSpy saved(&f.form, &TMainForm::saveFinished);
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, waitBoundMs);
    QVERIFY(!f.form.isVisible());
    QCOMPARE(f.boxes.boxes.first().text,
             QStringLiteral("Eine SMS wird gerade gesendet. Ohne auf ihr Ergebnis zu warten, schließen?\n"
                            "Dann erfahren Sie nicht, ob sie angekommen ist."));
    if (answer.isEmpty()) {
        QCOMPARE(f.boxes.texts().value(1), sentText);
        QVERIFY(!f.boxes.openBox || !f.boxes.openBox->isVisible());
        QCOMPARE(f.optionsText(), SessionFixture::optionsAfterSend);
    } else if (answer == QLatin1String("Ja")) {
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.optionsText(), SessionFixture::initialOptions);
    } else {
        QCOMPARE(f.boxes.texts().value(1), sentText);
        QCOMPARE(f.optionsText(), SessionFixture::optionsAfterSend);
    }
}

// Characters the gateway's code page lacks would arrive as "?": the user is asked first, and "Nein"
// sends nothing and leaves the text as it is. A letter and an accent typed apart go as the one letter they
// make; a character that cannot be seen or turns text around is named by its code alone.
void TestSession::unsupportedCharactersAskBeforeSending_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("question"); // empty: none is asked
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("arrived");  // the SMS as the gateway took it; empty: none
    const QString polish = QStringLiteral("Cześć 😀, ő und ł und Grüße\nł");
    const QString named = QStringLiteral("Diese Zeichen gibt es im Zeichensatz des Gateways nicht: „\u2068ś\u2069“ (U+015B), „\u2068ć\u2069“ (U+0107), „\u2068😀\u2069“ (U+1F600), „\u2068ő\u2069“ (U+0151), „\u2068ł\u2069“ (U+0142).\n6 Zeichen kommen als „?“ an. Trotzdem so senden?");
    QTest::newRow("Nein") << polish << named << QStringLiteral("Nein") << QString();
    QTest::newRow("Ja") << polish << named << QStringLiteral("Ja") << QStringLiteral("Cze?? ?, ? und ? und Grüße\r?\r");
    QTest::newRow("an accent typed apart: no question") << QStringLiteral("Cafe\u0301") << QString() << QString() << QStringLiteral("Café\r");
    QTest::newRow("a direction override and a zero-width space, by code") << QStringLiteral("a\u202Eb\u200Bc") << QStringLiteral("Diese Zeichen gibt es im Zeichensatz des Gateways nicht: U+202E, U+200B.\n2 Zeichen kommen als „?“ an. Trotzdem so senden?") << QStringLiteral("Ja") << QStringLiteral("a?b?c\r");
    QTest::newRow("a right-to-left letter, kept apart") << QStringLiteral("Shalom \u05E9") << QStringLiteral("Dieses Zeichen gibt es im Zeichensatz des Gateways nicht: „\u2068\u05E9\u2069“ (U+05E9).\nEin Zeichen kommt als „?“ an. Trotzdem so senden?") << QStringLiteral("Nein") << QString();
    // clang-format on
}

void TestSession::unsupportedCharactersAskBeforeSending()
{
    QFETCH(QString, text);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(QString, arrived);
    SessionFixture f;
    f.controls.Memo->setPlainText(text);
    f.boxes.answer = answer;
    f.controls.SendBtn->click();
    if (!question.isEmpty()) {
        QCOMPARE(f.boxes.boxes.size(), 1);
        QCOMPARE(f.boxes.boxes.first().text, question);
        QCOMPARE(f.boxes.boxes.first().buttons, (QStringList{"&Ja", "&Nein"}));
    }
    if (arrived.isEmpty()) {
        QVERIFY(!f.form.sendSession().isRunning());
        QCOMPARE(f.controls.Memo->message(), text);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.sent(), 1, waitBoundMs);
    QCOMPARE(f.sim.messages().first().text, arrived);
    // The field keeps what was typed.
    QCOMPARE(f.controls.Memo->message(), text);
}

// The send connection ends before the answer: the outcome is unknown, and its box may stay open far past
// the time limit; the limit no longer counts then, and nothing ends the session a second time.
void TestSession::outcomeIsReportedOnceWhileItsBoxStaysOpen()
{
    constexpr int timeLimitMs = 300;
    SessionFixture f;
    f.setFault(Fault::CloseWithoutData, Exchange::Send);
    f.form.setSendTimeLimit(timeLimitMs);
    QSignalSpy ended(&f.form.sendSession(), &SendSession::ended);
    bool quietWhileOpen = false;
    f.boxes.whileOpen = [&](QMessageBox*) {
        if (f.boxes.boxes.size() > 1) // a second outcome, inside the first box: the fault itself
            return;
        QSignalSpy failed(&f.form.sendSession().connection(), &Connection::failed);
        quietWhileOpen = !failed.wait(3 * timeLimitMs);
    };
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().isRunning(), waitBoundMs);
    QVERIFY(quietWhileOpen);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(f.boxes.texts(), QStringList{unknownText});
    QVERIFY(f.controls.SendBtn->isEnabled());
}

// Whether the last one arrived is not known: sending it again is the riskiest repeat, and is asked for.

namespace {
// The resident memory of this process, in KiB; -1 when it cannot be measured.
qint64 residentKiB()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(counters.WorkingSetSize / 1024);
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
#endif
}
} // namespace

void TestSession::endlessReplyCannotFillTheMemory_data()
{
    // clang-format off
    QTest::addColumn<TestGatewaySim::Exchanges>("on");
    QTest::newRow("login") << TestGatewaySim::Exchanges(Exchange::Login);
    QTest::newRow("confirmation") << TestGatewaySim::Exchanges(Exchange::Confirm);
    QTest::newRow("send, while the outcome box is open") << TestGatewaySim::Exchanges(Exchange::Send);
    // clang-format on
}

// A gateway that keeps sending after what the session needs: the outcome is still right, and what it
// sends meanwhile waits in the network, however long the user leaves the outcome box open.
void TestSession::endlessReplyCannotFillTheMemory()
{
    QFETCH(TestGatewaySim::Exchanges, on);
    constexpr qint64 mib = 1024 * 1024;
    SessionFixture f;
    f.setFault(Fault::Endless, on);
    const qint64 before = residentKiB();
    QVERIFY2(before > 0, "the resident memory cannot be measured here");
    qint64 mostBuffered = 0;
    qint64 fillerWhileOpen = 0;
    f.boxes.whileOpen = [&](QMessageBox*) {
        // Until far more has come than any buffer holds, or the gateway can send no more: its bytes wait
        // in the network now. Checked on every turn of the loop, never over one second without progress.
        qint64 lastSent = -1;
        int turnsWithoutProgress = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                mostBuffered = qMax(mostBuffered, f.form.sendSession().connection().bytesWaiting());
                turnsWithoutProgress = f.sim.fillerSent() == lastSent ? turnsWithoutProgress + 1 : 0;
                lastSent = f.sim.fillerSent();
                return lastSent > 64 * mib || turnsWithoutProgress > 20;
            }(),
            60000);
        fillerWhileOpen = f.sim.fillerSent();
    };

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.sendSession().connection().isConnected(), waitBoundMs);
    QVERIFY(mostBuffered <= 64 * 1024);
    QVERIFY2(residentKiB() - before < 32 * 1024, qPrintable(QString::number(residentKiB() - before)));
    if (on.testFlag(Exchange::Send))
        QVERIFY2(fillerWhileOpen < 64 * mib, qPrintable(QString::number(fillerWhileOpen)));
    completeSendWorks(f);
}

void TestSession::everySocketFailureIsExplained_data()
{
    // clang-format off
    QTest::addColumn<int>("systemError");
    QTest::addColumn<QString>("explanation");
    const QString check = QStringLiteral(" Prüfen Sie die Internetverbindung.");
    QTest::newRow("refused") << systemErrorOf(QAbstractSocket::ConnectionRefusedError) << "Das Gateway ist nicht erreichbar (Verbindung abgelehnt)." + check;
    QTest::newRow("unreachable") << networkUnreachable << "Das Gateway ist über das Netz nicht erreichbar." + check;
    QTest::newRow("ended by the gateway") << systemErrorOf(QAbstractSocket::RemoteHostClosedError) << QStringLiteral("Das Gateway hat die Verbindung unerwartet beendet. Versuchen Sie es später noch einmal.");
    QTest::newRow("any other") << systemErrorOf(QAbstractSocket::SocketAccessError) << "Die Verbindung zum Gateway ist fehlgeschlagen." + check;
    // clang-format on
}

// The German line beside each kind of failure; the rows the simulator cannot produce live here.
void TestSession::everySocketFailureIsExplained()
{
    QFETCH(int, systemError);
    QTEST(explainConnectError(systemError), "explanation");
    QCOMPARE(explainTimeLimit(30000),
             QStringLiteral("Das Gateway hat nicht innerhalb von 30 Sekunden geantwortet."));
    QCOMPARE(
        explainLookupFailure(),
        QStringLiteral("Die Adresse des Gateways wurde nicht gefunden. Prüfen Sie die Internetverbindung."));
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
