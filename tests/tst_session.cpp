#include "core/Barrier.h"
#include "GatewaySim.h"
#include "TestFiles.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace kovasim;

namespace {
const QByteArray validLogin = "06501234567";
const QByteArray validPassword = "geheim";
const QString sentText = QStringLiteral("SMS gesendet");
const QString failedText = QStringLiteral("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben");
constexpr int waitBoundMs = 10000;

using Exchange = GatewaySim::Exchange;
using Fault = GatewaySim::Fault;

bool isLogin(const QByteArray& request)
{
    return request.startsWith("POST ");
}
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
        GatewaySim::Config config;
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
        QObject::connect(&sim, &GatewaySim::replyFinished, &form, [this] { ++finishedConnections; });
        // Why the gateway refused something is the first thing to know when a case fails.
        QObject::connect(&sim, &GatewaySim::requestRejected, &form,
                         [](const QString& reason) { qWarning("gateway rejected: %s", qPrintable(reason)); });
        QObject::connect(&sim, &GatewaySim::requestRefused, &form,
                         [](GatewaySim::Exchange, const QString& reason) {
                             qWarning("gateway refused: %s", qPrintable(reason));
                         });
    }

    void setFault(Fault fault, GatewaySim::Exchanges on = GatewaySim::Exchanges(Exchange::Login) |
                                                          Exchange::Confirm | Exchange::Send)
    {
        GatewaySim::Config config = sim.config();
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
    GatewaySim sim;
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
    void clickWhileTheConnectionIsBeingOpenedGoesOnWithIt();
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
enum class Route { Simulator, ClosedPort, UnresolvableName };
} // namespace
Q_DECLARE_METATYPE(Route)

void TestSession::faultMatrix_data()
{
    // clang-format off
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<GatewaySim::Exchanges>("on");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<Route>("route");
    QTest::addColumn<QString>("shown"); // the whole text, or its start where the system's text follows
    QTest::addColumn<bool>("error");    // the default error box rather than the outcome box

    const GatewaySim::Exchanges all =
        GatewaySim::Exchanges(Exchange::Login) | Exchange::Confirm | Exchange::Send;
    const GatewaySim::Exchanges login(Exchange::Login), confirm(Exchange::Confirm), send(Exchange::Send);
    const Route sim = Route::Simulator;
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
    QTest::newRow("never answering login") << Fault::NeverAnswer << login << 0 << sim << "Asynchronous socket error 5." << true;
    QTest::newRow("never answering send") << Fault::NeverAnswer << send << 0 << sim << "Asynchronous socket error 5." << true;
    // The result value is complete at its "&": no need to wait for a line end or the gateway's close.
    QTest::newRow("replies left open") << Fault::KeepOpen << all << 0 << sim << sentText << false;
    QTest::newRow("oversized login reply") << Fault::Oversized << login << 0 << sim << failedText << false;
    QTest::newRow("oversized send reply") << Fault::Oversized << send << 0 << sim << failedText << false;
    QTest::newRow("garbage login reply") << Fault::Garbage << login << 0 << sim << failedText << false;
    QTest::newRow("garbage send reply") << Fault::Garbage << send << 0 << sim << failedText << false;
    QTest::newRow("refused connection") << Fault::None << all << 0 << Route::ClosedPort << "Asynchronous socket error 0." << true;
    // A name the resolver refuses at once: no network needed, none waited for.
    QTest::newRow("failed name lookup") << Fault::None << all << 0 << Route::UnresolvableName << "Windows socket error: " << true;
    // clang-format on
}

void TestSession::faultMatrix()
{
    QFETCH(Fault, fault);
    QFETCH(GatewaySim::Exchanges, on);
    QFETCH(int, pieceSize);
    QFETCH(Route, route);
    QFETCH(QString, shown);
    QFETCH(bool, error);
    SessionFixture f;
    f.setFault(fault, on);
    GatewaySim::Config config = f.sim.config();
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

    const ShownBox box = f.boxes.boxes.first();
    QVERIFY2(box.text == shown || (shown.endsWith(QLatin1Char(' ')) && box.text.startsWith(shown)),
             qPrintable(box.text));
    QCOMPARE(box.icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
    if (route == Route::UnresolvableName)
        QVERIFY2(box.text.endsWith(QLatin1String("), on API 'ASync Lookup'")), qPrintable(box.text));
    const bool sent = box.text == sentText;
    QCOMPARE(f.form.recipients(), sent ? QStringList{"0043650 7654321"} + SessionFixture::loadedRecipients
                                       : SessionFixture::loadedRecipients);
    QCOMPARE(f.optionsText(), SessionFixture::initialOptions);
    if (!error)
        QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));

    completeSendWorks(f);
}

void TestSession::clickInEveryStep_data()
{
    // clang-format off
    QTest::addColumn<qint32>("step");
    QTest::addColumn<GatewaySim::Exchanges>("silent"); // the exchange that waits on its connection
    QTest::addColumn<int>("loginAgainAt");             // the request that carries the login anew; -1: none
    QTest::addColumn<QString>("shown");

    const QString timeOut = QStringLiteral("Asynchronous socket error 5.");
    const GatewaySim::Exchanges none;
    // Before the tick: still one tick, one open, one session.
    QTest::newRow("step 1") << qint32(1) << none << -1 << sentText;
    // An established connection waits: nothing more is sent, the session ends in step 1 with that
    // connection (here at its time limit).
    QTest::newRow("step 2") << qint32(2) << GatewaySim::Exchanges(Exchange::Login) << -1 << timeOut;
    QTest::newRow("step 4") << qint32(4) << GatewaySim::Exchanges(Exchange::Confirm) << -1 << timeOut;
    QTest::newRow("step 6") << qint32(6) << GatewaySim::Exchanges(Exchange::Send) << -1 << timeOut;
    // The tick of the step is still to come: the connection it opens carries the login.
    QTest::newRow("step 3") << qint32(3) << none << 1 << sentText;
    QTest::newRow("step 5") << qint32(5) << none << 2 << sentText;
    // clang-format on
}

void TestSession::clickInEveryStep()
{
    QFETCH(qint32, step);
    QFETCH(GatewaySim::Exchanges, silent);
    QFETCH(int, loginAgainAt);
    QFETCH(QString, shown);
    SessionFixture f;
    if (silent)
        f.setFault(Fault::NeverAnswer, silent);
    f.form.session().client().setTimeLimit(500);
    bool clicked = false;
    QObject::connect(&f.form.session(), &SendSession::stepChanged, &f.form, [&](qint32 entered) {
        if (entered == step && !clicked) {
            clicked = true;
            f.controls.SendBtn->click();
        }
    });

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QVERIFY(clicked);
    QCOMPARE(f.boxes.texts(), QStringList{shown});

    const QList<QByteArray> requests = f.sim.requests();
    if (silent) {
        QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::LoginPending));
        QCOMPARE(f.sim.connectionCount(), int(requests.size())); // no connection beside the waiting one
        completeSendWorks(f);
        return;
    }
    QCOMPARE(requests.size(), loginAgainAt < 0 ? 3 : loginAgainAt + 3);
    if (loginAgainAt >= 0)
        QVERIFY(isLogin(requests.at(loginAgainAt)));
    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
}

void TestSession::clickWhileTheConnectionIsBeingOpenedGoesOnWithIt()
{
    SessionFixture f;
    bool clicked = false;
    // The tick of step 3 has started an open; a click now sets step 1 before the connect event.
    QObject::connect(&f.form.session().timer(), &QTimer::timeout, &f.form, [&] {
        if (f.form.session().SessionStep() == SendSession::ConfirmPending && !clicked) {
            QTimer::singleShot(0, &f.form, [&] {
                QVERIFY(f.form.session().client().isOpening());
                clicked = true;
                f.controls.SendBtn->click();
            });
        }
    });
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, waitBoundMs);
    QVERIFY(clicked);

    QCOMPARE(f.boxes.texts(), QStringList{sentText});
    QCOMPARE(f.sim.requests().size(), 4);
    QVERIFY(isLogin(f.sim.requests().at(1))); // the attempt under way carried the login
    QCOMPARE(f.sim.connectionCount(), 4);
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

QTEST_MAIN(TestSession)
#include "tst_session.moc"
