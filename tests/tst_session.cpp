#include "GatewaySim.h"
#include "TestSupport.h"
#include "session/Barrier.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace kovasim;

namespace {
const QByteArray Login = "06501234567";
const QByteArray Password = "geheim";
const QString SentText = QStringLiteral("SMS gesendet");
const QString FailedText = QStringLiteral("Fehler beim Senden der SMS\nKontrollieren Sie Ihre Eingaben");
constexpr int Bound = 10000;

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
        GatewaySim::Config config;
        config.accounts = {{Login, Password}};
        config.host = "localhost";
        sim.setConfig(config);
        if (!sim.listen())
            qFatal("the gateway simulator cannot listen");
        form.setGateway(QStringLiteral("localhost"), sim.port());
        form.show();
        controls.fill(QString::fromLatin1(Login), QString::fromLatin1(Password), QStringLiteral("0650"),
                      QStringLiteral("7654321"), QStringLiteral("Hallo Welt\n50% mehr"));
        QObject::connect(&form.session(), &SendSession::stepChanged, &form,
                         [this](qint32 step) { steps << step; });
        // Why the gateway refused something is the first thing to know when a case fails.
        QObject::connect(&sim, &GatewaySim::requestRejected, &form,
                         [](const QString& reason) { qWarning("gateway rejected: %s", qPrintable(reason)); });
        QObject::connect(&sim, &GatewaySim::requestRefused, &form, [](GatewaySim::Exchange, const QString& reason) {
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

    GatewaySim sim;
    BoxWatcher boxes;
    TMainForm form;
    FormControls controls;
    QList<qint32> steps;
};

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void completeSessionPutsTheRequestsOnTheWireAsBuilt();
    void replyFaults_data();
    void replyFaults();
    void twoClicksBeforeTheTickMakeOneSession();
    void clickWhileAnExchangeWaits_data();
    void clickWhileAnExchangeWaits();
    void clickWhileTheTickOfAStepIsPending_data();
    void clickWhileTheTickOfAStepIsPending();
    void clickWhileTheConnectionIsBeingOpenedGoesOnWithIt();
    void gatewayEndsTheSendConnectionWhileTheBoxIsOpen();
    void socketFailures_data();
    void socketFailures();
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
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), boxesBefore + 1, Bound);
    QCOMPARE(f.boxes.boxes.last().text, SentText);
    QCOMPARE(f.sent(), sentBefore + 1);
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
}

void TestSession::completeSessionPutsTheRequestsOnTheWireAsBuilt()
{
    SessionFixture f;
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);

    QCOMPARE(f.boxes.texts(), QStringList{SentText});
    QCOMPARE(f.steps, (QList<qint32>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(f.sim.connectionCount(), 3);
    QCOMPARE(f.sim.requests().size(), 3);

    RequestFields fields;
    fields.login = QString::fromLatin1(Login);
    fields.password = QString::fromLatin1(Password);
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
    QCOMPARE(f.form.recipients(), QStringList{QStringLiteral("0043650 7654321")});
    QVERIFY(!f.form.session().client().isConnected());
}

void TestSession::replyFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<GatewaySim::Exchanges>("on");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("listed");

    const GatewaySim::Exchanges all = GatewaySim::Exchanges(Exchange::Login) | Exchange::Confirm | Exchange::Send;
    QTest::newRow("refused send") << Fault::RefuseSend << all << 0 << FailedText << false;
    QTest::newRow("refused login") << Fault::RefuseLogin << all << 0 << FailedText << false;
    QTest::newRow("no cookie line") << Fault::NoCookie << all << 0 << FailedText << false;
    QTest::newRow("login reply in 1-byte pieces")
        << Fault::Pieces << GatewaySim::Exchanges(Exchange::Login) << 1 << SentText << true;
    QTest::newRow("every reply in 1-byte pieces") << Fault::Pieces << all << 1 << SentText << true;
    QTest::newRow("every reply in 7-byte pieces") << Fault::Pieces << all << 7 << SentText << true;
    QTest::newRow("login connection ends without data")
        << Fault::CloseWithoutData << GatewaySim::Exchanges(Exchange::Login) << 0 << FailedText << false;
    QTest::newRow("confirmation ends without data")
        << Fault::CloseWithoutData << GatewaySim::Exchanges(Exchange::Confirm) << 0 << SentText << true;
    QTest::newRow("send connection ends without data")
        << Fault::CloseWithoutData << GatewaySim::Exchanges(Exchange::Send) << 0 << FailedText << false;
    QTest::newRow("oversized send reply")
        << Fault::Oversized << GatewaySim::Exchanges(Exchange::Send) << 0 << FailedText << false;
    QTest::newRow("oversized login reply")
        << Fault::Oversized << GatewaySim::Exchanges(Exchange::Login) << 0 << FailedText << false;
    QTest::newRow("garbage send reply")
        << Fault::Garbage << GatewaySim::Exchanges(Exchange::Send) << 0 << FailedText << false;
    QTest::newRow("send reply reset midway")
        << Fault::ResetAfter << GatewaySim::Exchanges(Exchange::Send) << 0 << FailedText << false;
}

void TestSession::replyFaults()
{
    QFETCH(Fault, fault);
    QFETCH(GatewaySim::Exchanges, on);
    QFETCH(int, pieceSize);
    QFETCH(QString, outcome);
    QFETCH(bool, listed);
    SessionFixture f;
    f.setFault(fault, on);
    GatewaySim::Config config = f.sim.config();
    config.pieceSize = qMax(pieceSize, 1);
    config.pieceDelayMs = 1;
    f.sim.setConfig(config);

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QCOMPARE(f.boxes.texts(), QStringList{outcome});
    QCOMPARE(f.form.recipients().size(), listed ? 1 : 0);
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
    // Later pieces of the same reply give no second box.
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.session().client().isConnected(), Bound);
    QCOMPARE(f.boxes.boxes.size(), 1);

    completeSendWorks(f);
}

void TestSession::twoClicksBeforeTheTickMakeOneSession()
{
    SessionFixture f;
    f.controls.SendBtn->click();
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QCOMPARE(f.sim.connectionCount(), 3);
    QCOMPARE(f.sent(), 1);
    QCOMPARE(f.steps, (QList<qint32>{1, 1, 2, 3, 4, 5, 6}));
}

void TestSession::clickWhileAnExchangeWaits_data()
{
    QTest::addColumn<GatewaySim::Exchanges>("silent");
    QTest::addColumn<qint32>("waitingStep");
    QTest::addColumn<int>("accepted"); // the silent gateway may have taken the SMS all the same
    QTest::newRow("step 2") << GatewaySim::Exchanges(Exchange::Login) << qint32(SendSession::LoginSent) << 0;
    QTest::newRow("step 4") << GatewaySim::Exchanges(Exchange::Confirm) << qint32(SendSession::ConfirmSent) << 0;
    QTest::newRow("step 6") << GatewaySim::Exchanges(Exchange::Send) << qint32(SendSession::SmsSent) << 1;
}

void TestSession::clickWhileAnExchangeWaits()
{
    QFETCH(GatewaySim::Exchanges, silent);
    QFETCH(qint32, waitingStep);
    QFETCH(int, accepted);
    SessionFixture f;
    f.setFault(Fault::NeverAnswer, silent);
    f.form.session().client().setTimeLimit(1500);
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.form.session().SessionStep(), waitingStep, Bound);
    const int connections = f.sim.connectionCount();

    f.controls.SendBtn->click();

    // Nothing more is sent on or beside the waiting connection; its end closes the session in step 1.
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QCOMPARE(f.boxes.boxes.first().text, QStringLiteral("Asynchronous socket error 5."));
    QCOMPARE(f.boxes.boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(f.sim.connectionCount(), connections);
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::LoginPending));
    QCOMPARE(f.sent(), accepted);

    completeSendWorks(f);
}

void TestSession::clickWhileTheTickOfAStepIsPending_data()
{
    QTest::addColumn<qint32>("pendingStep");
    QTest::newRow("step 3") << qint32(SendSession::ConfirmPending);
    QTest::newRow("step 5") << qint32(SendSession::SmsPending);
}

void TestSession::clickWhileTheTickOfAStepIsPending()
{
    QFETCH(qint32, pendingStep);
    SessionFixture f;
    bool clicked = false;
    // Right when the step is entered, its tick is still to come.
    QObject::connect(&f.form.session(), &SendSession::stepChanged, &f.form, [&](qint32 step) {
        if (step == pendingStep && !clicked) {
            clicked = true;
            f.controls.SendBtn->click();
        }
    });
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);

    QCOMPARE(f.boxes.texts(), QStringList{SentText});
    const int restart = pendingStep == SendSession::ConfirmPending ? 1 : 2;
    QCOMPARE(f.sim.requests().size(), restart + 3);
    QVERIFY(isLogin(f.sim.requests().at(restart))); // the pending tick's connection carries the login
    QCOMPARE(f.sent(), 1);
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
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QVERIFY(clicked);

    QCOMPARE(f.boxes.texts(), QStringList{SentText});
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
        QTRY_VERIFY_WITH_TIMEOUT(!f.form.session().client().isConnected(), Bound);
        QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
        endedWhileOpen = true;
    };
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.openBox, Bound);
    QVERIFY(endedWhileOpen);
    QCOMPARE(f.boxes.texts(), QStringList{SentText});
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::SmsSent));
}

void TestSession::socketFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("shownStart");
    QTest::addColumn<QString>("shownEnd");

    QTest::newRow("refused connection") << "127.0.0.1" << true << "Asynchronous socket error 0." << "";
    // A name the resolver refuses at once: no network needed, none waited for.
    QTest::newRow("failed name lookup")
        << "gateway..invalid" << false << "Windows socket error: " << "), on API 'ASync Lookup'";
}

void TestSession::socketFailures()
{
    QFETCH(QString, host);
    QFETCH(bool, closedPort);
    QFETCH(QString, shownStart);
    QFETCH(QString, shownEnd);
    SessionFixture f;
    quint16 port = f.sim.port();
    if (closedPort) {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        port = server.serverPort();
    }
    f.form.setGateway(host, port);

    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);

    const ShownBox box = f.boxes.boxes.first();
    QVERIFY2(box.text.startsWith(shownStart) && box.text.endsWith(shownEnd), qPrintable(box.text));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(f.form.session().SessionStep(), qint32(SendSession::LoginPending));
    QVERIFY(!f.form.session().timer().isActive());
    QVERIFY(!f.form.session().client().isConnected());
    QVERIFY(!f.form.session().client().isOpening());

    completeSendWorks(f);
}

void TestSession::fullListEndsTheSuccessHandling()
{
    SessionFixture f;
    f.controls.NrBox->setMaxCount(0);
    f.controls.SendBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QCOMPARE(f.boxes.boxes.first().text, QStringLiteral("Unable to insert a line."));
    QCOMPARE(f.boxes.boxes.first().icon, QMessageBox::Critical);
    // The gateway ends the connection itself; no outcome box follows, and no time-out either.
    QTRY_VERIFY_WITH_TIMEOUT(!f.form.session().client().isConnected(), Bound);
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
    QTRY_COMPARE_WITH_TIMEOUT(f.boxes.boxes.size(), 1, Bound);
    QCOMPARE(f.sim.messages().first().recipient, QByteArray("7654321"));
    QCOMPARE(f.form.recipients(), QStringList{QStringLiteral("0043650 1111111")});
}

QTEST_MAIN(TestSession)
#include "tst_session.moc"
