#include "core/Barrier.h"
#include "session/SocketErrors.h"
#include "TestFiles.h"
#include "TestGateway.h"
#include "TestSupport.h"

#include <QFile>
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
const QByteArray validLogin = "06501234567";
const QByteArray validPassword = "geheim";
const QString sentText = QStringLiteral("SMS gesendet");
const QString failedText = QStringLiteral("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben");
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
    SessionFixture() : controls(form)
    {
        optionsPath = optionsDir.filePath(QStringLiteral("Options.ini"));
        if (!putFile(optionsPath, initialOptions))
            qFatal("cannot write the options file");
        form.settings().setLocation({optionsPath, false});
        form.appendRecipient(QStringLiteral("0043660 1"));
        form.appendRecipient(QStringLiteral("0043660 2"));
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
        QObject::connect(&form.session(), &SendSession::stepChanged, &form,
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
    void endlessReplyCannotFillTheMemory_data();
    void endlessReplyCannotFillTheMemory();
    void everySocketFailureIsExplained_data();
    void everySocketFailureIsExplained();
    void gatewayEndsTheSendConnectionWhileTheBoxIsOpen();
    void fullListEndsTheSuccessHandling();
    void recipientTakenFromTheFieldsWhenTheReplyIsEvaluated();

private:
    void completeSendWorks(SessionFixture& f);
};

void TestSession::initTestCase()
{
    setProgramTitle(QStringLiteral("Kovasim-sms"));
    setFailureReporter(&showDefaultError);
}

// After any failure, the next click has to run a complete session.
void TestSession::completeSendWorks(SessionFixture& f)
{
    f.setFault(Fault::None);
    f.form.session().client().setTimeLimit(30000);
    f.form.setGateway(QStringLiteral("localhost"), f.sim.port());
    const int boxesBefore = int(f.boxes.boxes.size());
    const int sentBefore = f.sent();
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), boxesBefore + 1, waitBoundMs);
    QCOMPARE(f.boxes.boxes.last().text, sentText);
    QCOMPARE(f.sent(), sentBefore + 1);
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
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

    RequestFields fields;
    fields.login = QString::fromLatin1(validLogin);
    fields.password = QString::fromLatin1(validPassword);
    fields.prefix = QStringLiteral("0043650");
    fields.number = QStringLiteral("7654321");
    fields.messageLines = QStringList{QStringLiteral("Hallo Welt"), QStringLiteral("50% mehr")};
    fields.host = "localhost";
    QCOMPARE(f.sim.requests().at(0), buildLoginRequest(fields));
    fields.cookie = f.form.session().SessionCookie();
    QVERIFY(!fields.cookie.isEmpty());
    QCOMPARE(f.sim.requests().at(1), buildConfirmRequest(fields));
    QCOMPARE(f.sim.requests().at(2), buildSendRequest(fields));

    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.sim.messages().first().text, QStringLiteral("Hallo Welt\r50% mehr\r"));
    QCOMPARE(f.form.recipients(), QStringList{"0043650 7654321"} + SessionFixture::loadedRecipients);
    QVERIFY(!f.form.session().client().isConnected());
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
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("shown"); // the box's whole text; "*" stands for the system's own text
    QTest::addColumn<bool>("error");    // the default error box rather than the outcome box

    const TestGatewaySim::Exchanges all = TestGatewaySim::Exchanges(Exchange::Login) | Exchange::Confirm | Exchange::Send;
    const TestGatewaySim::Exchanges login(Exchange::Login), confirm(Exchange::Confirm), send(Exchange::Send);
    const Route sim = Route::Simulator;
    const QString timeLimit = QStringLiteral("Asynchronous socket error 5.\nDas Gateway hat nicht innerhalb von 1 Sekunde geantwortet.");
    QTest::newRow("refused login") << Fault::RefuseLogin << all << 0 << sim << failedText << false;
    QTest::newRow("refused send") << Fault::RefuseSend << all << 0 << sim << failedText << false;
    QTest::newRow("no cookie line") << Fault::NoCookie << all << 0 << sim << failedText << false;
    QTest::newRow("login reply in 1-byte pieces") << Fault::Pieces << login << 1 << sim << sentText << false;
    QTest::newRow("every reply in 1-byte pieces") << Fault::Pieces << all << 1 << sim << sentText << false;
    QTest::newRow("every reply in 7-byte pieces") << Fault::Pieces << all << 7 << sim << sentText << false;
    QTest::newRow("login reset midway") << Fault::ResetAfter << login << 0 << sim << failedText << false;
    // The confirmation reply is not read, so its loss costs nothing.
    QTest::newRow("confirmation reset midway") << Fault::ResetAfter << confirm << 0 << sim << sentText << false;
    QTest::newRow("send reply reset midway") << Fault::ResetAfter << send << 0 << sim << failedText << false;
    QTest::newRow("login ends without data") << Fault::CloseWithoutData << login << 0 << sim << failedText << false;
    QTest::newRow("confirmation ends without data") << Fault::CloseWithoutData << confirm << 0 << sim << sentText << false;
    QTest::newRow("send ends without data") << Fault::CloseWithoutData << send << 0 << sim << failedText << false;
    QTest::newRow("never answering login") << Fault::NeverAnswer << login << 0 << sim << timeLimit << true;
    QTest::newRow("never answering confirmation") << Fault::NeverAnswer << confirm << 0 << sim << timeLimit << true;
    QTest::newRow("never answering send") << Fault::NeverAnswer << send << 0 << sim << timeLimit << true;
    // The result value is complete at its "&": no need to wait for a line end or the gateway's close.
    QTest::newRow("replies left open") << Fault::KeepOpen << all << 0 << sim << sentText << false;
    QTest::newRow("oversized login reply") << Fault::Oversized << login << 0 << sim << failedText << false;
    QTest::newRow("oversized send reply") << Fault::Oversized << send << 0 << sim << failedText << false;
    QTest::newRow("garbage login reply") << Fault::Garbage << login << 0 << sim << failedText << false;
    QTest::newRow("garbage send reply") << Fault::Garbage << send << 0 << sim << failedText << false;
    QTest::newRow("refused connection") << Fault::None << all << 0 << Route::ClosedPort << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist nicht erreichbar (Verbindung abgelehnt). Prüfen Sie die Internetverbindung.").arg(connectionRefused) << true;
    QTest::newRow("unreachable network") << Fault::None << all << 0 << Route::Unreachable << QStringLiteral("Asynchronous socket error %1.\nDas Gateway ist nicht erreichbar (kein Weg dorthin im Netz). Prüfen Sie die Internetverbindung.").arg(networkUnreachable) << true;
    // A name the resolver refuses at once: no network needed, none waited for.
    QTest::newRow("failed name lookup") << Fault::None << all << 0 << Route::UnresolvableName << QStringLiteral("Windows socket error: * (%1), on API 'ASync Lookup'\nDie Adresse des Gateways wurde nicht gefunden. Prüfen Sie die Internetverbindung.").arg(EAI_NONAME) << true;
    // clang-format on
}

// Each row ends with Send usable again and a good send right after.
void TestSession::faultMatrix()
{
    QFETCH(Fault, fault);
    QFETCH(TestGatewaySim::Exchanges, on);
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
    config.pieceDelayMs = 2;
    f.sim.setConfig(config);
    // Shortened where the limit is what the row is about; a reply trickling in byte by byte takes longer.
    f.form.session().client().setTimeLimit(fault == Fault::NeverAnswer ? 500 : 30000);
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
    QTRY_VERIFY_WITH_TIMEOUT(
        !f.form.session().client().isConnected() && !f.form.session().client().isOpening(), waitBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.finishedConnections, f.sim.connectionCount(), waitBoundMs);
    QVERIFY(!f.form.session().timer().isActive());
    QCoreApplication::processEvents();
    QCOMPARE(f.boxes.boxes.size(), 1);
    QVERIFY(f.controls.SendBtn->isEnabled());
    QVERIFY(!f.form.session().isRunning());

    const ShownBox box = f.boxes.boxes.first();
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(shown).replace(QStringLiteral("\\*"), QStringLiteral(".+"))));
    QVERIFY2(pattern.match(box.text).hasMatch(), qPrintable(box.text));
    QCOMPARE(box.icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
    const bool sent = box.text == sentText;
    QCOMPARE(f.form.recipients(), sent ? QStringList{"0043650 7654321"} + SessionFixture::loadedRecipients
                                       : SessionFixture::loadedRecipients);
    QCOMPARE(f.optionsText(), SessionFixture::initialOptions);
    if (!error)
        QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));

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
    QObject::connect(&f.form.session(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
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
    QCOMPARE(f.form.recipients().first(), QStringLiteral("0043650 7654321"));

    completeSendWorks(f);
    QCOMPARE(f.sent(), 2);
}

// The attempt under way is neither abandoned nor doubled by a press while it connects.
void TestSession::clickWhileTheConnectionIsBeingOpenedChangesNothing()
{
    SessionFixture f;
    bool clicked = false;
    // Right after the tick of step 3 has begun the attempt, before it can have connected.
    QObject::connect(&f.form.session().timer(), &QTimer::timeout, &f.form, [&] {
        if (f.form.session().SessionStep() == SendSession::ConfirmPending && !clicked) {
            QVERIFY(f.form.session().client().isOpening());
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
    QObject::connect(&f.form.session(), &SendSession::stepChanged, &f.form, [&](qint32 step) {
        statusAt[step] = status->text();
        cursorAt[step] = f.form.cursor().shape();
    });
    QString statusWhileBoxOpen;
    f.boxes.whileOpen = [&](QMessageBox*) { statusWhileBoxOpen = status->text(); };

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.controls.SendBtn->isEnabled(), waitBoundMs);
    const QStringList expected{QStringLiteral("Anmelden …"),   QStringLiteral("Anmelden …"),
                               QStringLiteral("Bestätigen …"), QStringLiteral("Bestätigen …"),
                               QStringLiteral("Senden …"),     QStringLiteral("Senden …")};
    QCOMPARE(statusAt.values(), expected);
    for (const Qt::CursorShape shape : cursorAt)
        QCOMPARE(shape, Qt::BusyCursor);
    QCOMPARE(statusWhileBoxOpen, QStringLiteral("Senden …"));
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

    QTest::keyClick(f.controls.SendBtn, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 2, waitBoundMs);
    QCOMPARE(f.sent(), 2);
}

void TestSession::gatewayEndsTheSendConnectionWhileTheBoxIsOpen()
{
    SessionFixture f;
    bool endedWhileOpen = false;
    f.boxes.whileOpen = [&](QMessageBox*) {
        // The simulator ends every connection after its reply; the disconnect event runs inside the box.
        QTRY_VERIFY_WITH_TIMEOUT(!f.form.session().client().isConnected(), waitBoundMs);
        QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
        endedWhileOpen = true;
    };
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.openBox, waitBoundMs);
    QVERIFY(endedWhileOpen);
    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
}

void TestSession::fullListEndsTheSuccessHandling()
{
    SessionFixture f;
    f.controls.NrBox->setMaxCount(0);
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QCOMPARE(f.boxes.boxes.first().text, QStringLiteral("Unable to insert a line."));
    QCOMPARE(f.boxes.boxes.first().icon, QMessageBox::Critical);
    // The gateway ends the connection itself; no outcome box follows, and no time-out either.
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.session().client().isConnected(), waitBoundMs);
    QCOMPARE(f.boxes.boxes.size(), 1);
}

void TestSession::recipientTakenFromTheFieldsWhenTheReplyIsEvaluated()
{
    SessionFixture f;
    QObject::connect(&f.form.session(), &SendSession::stepChanged, &f.form, [&](qint32 step) {
        if (step == SendSession::SmsSent)
            f.controls.ToNr->setText(QStringLiteral("1111111"));
    });
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QCOMPARE(f.sim.messages().first().recipient, QByteArray("7654321"));
    QCOMPARE(f.form.recipients().first(), QStringLiteral("0043650 1111111"));
}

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
                mostBuffered = qMax(mostBuffered, f.form.session().client().bufferedBytes());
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
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.session().client().isConnected(), waitBoundMs);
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
    QTest::newRow("unreachable") << networkUnreachable << "Das Gateway ist nicht erreichbar (kein Weg dorthin im Netz)." + check;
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
