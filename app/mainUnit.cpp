#include "app/mainUnit.h"

#include "app/Accessibility.h"
#include "app/HeldKeys.h"
#include "app/MessageBoxes.h"
#include "app/MessageEdit.h"
#include "app/SendKeyGuard.h"
#include "app/SingleLineEdit.h"
#include "core/Barrier.h"
#include "input/InputChecks.h"
#include "input/RecentRecipients.h"
#include "session/Gateway.h"
#include "session/Message.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace kovasim {

namespace {
// Exactly the controls' extent (the right edge of the fields, the bottom of Send): a client area that
// shows every control shows no scroll bar, whatever a caption bar or a compositor's frame takes of the
// outer size.
constexpr int clientWidth = 241;
constexpr int clientHeight = 217;
constexpr int toolTipDurationMs = 2500;
const QRect statusArea(4, 112, 50, 73);

template <typename Widget> Widget* place(Widget* widget, const char* name, const QRect& geometry)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* makeLabel(QWidget* client, const char* name, const QString& caption, const QPoint& at)
{
    auto* label = new QLabel(caption, client);
    label->setObjectName(QLatin1String(name));
    label->move(at);
    label->adjustSize();
    return label;
}

SingleLineEdit* makeField(QWidget* client, const char* name, const QRect& geometry, const QString& toolTip)
{
    auto* field = place(new SingleLineEdit(client), name, geometry);
    field->setToolTip(toolTip);
    field->setToolTipDuration(toolTipDurationMs);
    return field;
}

} // namespace

TMainForm::TMainForm(OptionsLocation options, StoreTimeLimits storeLimits, QWidget* parent)
    : QScrollArea(parent), m_settings(std::move(options), storeLimits),
      m_close({[this] { return m_session.isRunning(); }, [this] { saveOptions(); }, &askQuestion,
               [this](const QString& note) { m_status->showNote(note); }, [this] { close(); },
               &dismissOpenQuestion})
{
    setWindowTitle(QStringLiteral("Kovasim SMS"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);

    // Made inside the scroll area: every control has the window's font and colours from its start, so the
    // labels size themselves in the font they show, and no change of font runs through every control later.
    auto* client = new QWidget(viewport());
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(clientWidth, clientHeight);
    createControls(client);
    setWidget(client);
    setWidgetResizable(false);
    horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);

    move(192, 107);
    resize(outerWidth, outerHeight);

    setGateway(builtInGatewayHost(), builtInGatewayPort());
    connect(&m_session, &SendSession::stepChanged, this, [this](qint32 step) {
        m_status->showStatus(stepName(step));
        // The session's first tick is on its way when it tells its first step: the window locks inside
        // that millisecond, before any other event is handled, and the status shown takes the focus.
        if (step == SendSession::LoginPending)
            m_lock->lock();
        // In the millisecond before the next connection opens, which nothing else uses (the tick is under
        // way once this turn ends): the outcome's box is ready when the outcome is, and no reply waits for
        // it to be built.
        if (step == SendSession::ConfirmPending)
            QTimer::singleShot(0, this, &prepareOutcomeBox);
    });
    connect(&m_session, &SendSession::ended, this, &TMainForm::onSendEnded);
    connect(&m_settings, &Settings::passwordLoaded, this, &TMainForm::onPasswordLoaded);
    connect(&m_settings, &Settings::saveFinished, this, &TMainForm::onSaveFinished);
    // Which program holds the file, and since when, is too long for the place under "Text:".
    connect(&m_settings, &Settings::waiting, this,
            [this](const QString& text) { m_status->showNote(fileLockedNote(), text); });

    sendButton->setFocus();
}

TMainForm::~TMainForm() = default;

void TMainForm::createControls(QWidget* client)
{
    // Before the list exists: a screen reader may ask for it from its first moment on.
    keepNameOfList(QStringLiteral("NrBox"));
    loginLabel = makeLabel(client, "Label1", QStringLiteral("Login:"), {8, 13});
    loginEdit = makeField(client, "UN", {56, 8, 81, 21}, QStringLiteral("Komplette Handynr: 0650...."));
    passwordEdit = makeField(client, "PW", {144, 8, 97, 21}, QStringLiteral("Kovasim Passwort"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    connect(passwordEdit, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    recipientLabel = makeLabel(client, "Label2", QStringLiteral("To:"), {8, 44});
    prefixEdit =
        makeField(client, "PreNr", {56, 40, 57, 21}, QStringLiteral("Ländercode + Handynr. z.B.: 0043650"));
    numberEdit = makeField(client, "ToNr", {120, 40, 121, 21}, QStringLiteral("Handynr"));

    recipientsBox = place(new QComboBox(client), "NrBox", {56, 64, 185, 21});
    recipientsBox->setEditable(false);
    recipientsBox->setMaxVisibleItems(8);
    recipientsBox->setInsertPolicy(QComboBox::NoInsert);
    connect(recipientsBox, &QComboBox::activated, this, &TMainForm::onRecipientChosen);
    m_recipients.emplace(recipientsBox);

    textLabel = makeLabel(client, "Label3", QStringLiteral("Text:"), {8, 96});
    messageEdit = place(new MessageEdit(client), "Memo", {56, 96, 185, 89});
    messageEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    messageEdit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    messageEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageEdit->setTabChangesFocus(true);

    sendButton = place(new QPushButton(QStringLiteral("Send"), client), "SendBtn", {56, 192, 185, 25});
    // Enter presses the focused button; a plain window has no default button, so nothing else changes.
    sendButton->setAutoDefault(true);
    sendButton->setDefault(false);
    connect(sendButton, &QPushButton::clicked, this, &TMainForm::onSendClicked);
    new SendKeyGuard(sendButton);

    m_status.emplace(client, statusArea);
    connect(messageEdit, &QTextEdit::textChanged, this,
            [this] { m_status->countMessage(composedMessage(messageEdit->message())); });

    m_lock.emplace(InputLock::Controls{this,
                                       {loginEdit, passwordEdit, prefixEdit, numberEdit},
                                       messageEdit,
                                       recipientsBox,
                                       sendButton,
                                       m_status->statusLabel()});

    loginLabel->setBuddy(loginEdit);
    recipientLabel->setBuddy(prefixEdit);
    textLabel->setBuddy(messageEdit);
    nameForScreenReaders();
    setFocusOrder();
}

// Every control a user can reach with the keyboard says what it is; the captions alone are English or
// short ("To:"), and the fields beside one label ("To:") need names of their own.
// The status has no name of its own: its text is its name, so a change of it is announced.
void TMainForm::nameForScreenReaders()
{
    presentWindowAsFrame();
    setAccessibleName(QStringLiteral("Kovasim SMS"));
    loginEdit->setAccessibleName(QStringLiteral("Login (Ihre Handynummer)"));
    passwordEdit->setAccessibleName(QStringLiteral("Passwort"));
    prefixEdit->setAccessibleName(QStringLiteral("Vorwahl des Empfängers"));
    numberEdit->setAccessibleName(QStringLiteral("Nummer des Empfängers"));
    recipientsBox->setAccessibleName(QStringLiteral("Letzte Empfänger"));
    messageEdit->setAccessibleName(QStringLiteral("Text der SMS"));
    sendButton->setAccessibleName(QStringLiteral("SMS senden"));
    addHiddenLabel(passwordEdit, QStringLiteral("Passwort:"));
    addHiddenLabel(numberEdit, QStringLiteral("Nummer:"));
    addHiddenLabel(recipientsBox, QStringLiteral("Letzte Empfänger:"));
}

void TMainForm::setFocusOrder()
{
    setTabOrder(sendButton, messageEdit);
    setTabOrder(messageEdit, loginEdit);
    setTabOrder(loginEdit, passwordEdit);
    setTabOrder(passwordEdit, prefixEdit);
    setTabOrder(prefixEdit, numberEdit);
    setTabOrder(numberEdit, recipientsBox);
}

void TMainForm::setGateway(const QString& host, quint16 port)
{
    m_session.setGateway(host, port);
}

void TMainForm::setSendTimeLimit(int milliseconds)
{
    m_session.setTimeLimit(milliseconds);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    fitOuterSize();
}

void TMainForm::moveEvent(QMoveEvent* event)
{
    QScrollArea::moveEvent(event);
    fitOuterSize();
}

// The outer size includes the frame, which the window manager adds around the client area, often only
// after the window has been shown. Fitted again only when the frame itself changes, so a size the user
// chose stays.
void TMainForm::fitOuterSize()
{
    if (!isVisible())
        return;
    const QSize frame = frameGeometry().size() - size();
    if (m_fittedFrame && *m_fittedFrame == frame)
        return;
    m_fittedFrame = frame;
    resize(QSize(outerWidth, outerHeight) - frame);
}

// The checks, then the questions; what passes is the order the send takes, and nothing of the fields is
// read again until it has ended.
void TMainForm::onSendClicked()
{
    // One SMS on the wire at a time; Send is disabled meanwhile, and a click that comes all the same
    // changes nothing of the send that runs.
    if (m_policy.isRunning())
        return;
    const SendInputCheck check =
        checkSendInput(loginEdit->text(), passwordEdit->text(), prefixEdit->text(), numberEdit->text());
    // A refused click shows its message and changes nothing: the focus stays where it was.
    if (check.refusal) {
        showMessage(*check.refusal);
        return;
    }
    if (prefixEdit->text() != check.prefix)
        prefixEdit->setText(check.prefix);
    const SendOrder order{loginEdit->text(), passwordEdit->text(), check.prefix, numberEdit->text(),
                          composedMessage(messageEdit->message())};
    if (!confirmUnsupportedCharacters(order) || !confirmRepeatedSms(order))
        return;
    startSend(order);
}

bool TMainForm::confirmUnsupportedCharacters(const SendOrder& order)
{
    return unsupportedCharacters(order.message).isEmpty() ||
           askQuestion(unsupportedCharactersMessage(order.message, Isolation::Isolated) +
                       QStringLiteral(" Trotzdem so senden?"));
}

// An SMS whose earlier send may have arrived is not sent again unasked: the user may not know that it may
// be there. A second press after "SMS gesendet" is the user's own (doubled and held keys never reach Send).
bool TMainForm::confirmRepeatedSms(const SendOrder& order)
{
    const SendPolicy::Answer answer = m_policy.beforeSend(order);
    if (answer.decision != SendPolicy::Decision::AskFirst)
        return answer.decision == SendPolicy::Decision::Send;
    const QDateTime at = answer.earlier->sentAt.toLocalTime();
    const QString when =
        at.date() == QDate::currentDate()
            ? QStringLiteral("um %1 Uhr").arg(at.toString(QStringLiteral("HH:mm")))
            : QStringLiteral("am %1 um %2 Uhr")
                  .arg(at.toString(QStringLiteral("dd.MM.")), at.toString(QStringLiteral("HH:mm")));
    return askQuestion(
        QStringLiteral(
            "Es ist nicht bekannt, ob die SMS, die %1 an %2 ging, angekommen ist. Noch einmal senden?")
            .arg(when, recipientEntry(order.prefix, order.number)));
}

void TMainForm::startSend(const SendOrder& order)
{
    // The key that pressed Send, held on, presses nothing more: not the outcome box's OK, not Send again.
    HeldKeys::instance()->holdDownKeys();
    m_running = order;
    // In UTC, shown in local time when asked: reading the local time at the click took longer than every
    // check before it.
    m_policy.started(order, QDateTime::currentDateTimeUtc());
    m_session.start(order);
}

// Every kind of outcome takes this one path; the session reports it once its own handling is done.
void TMainForm::onSendEnded(const SendOutcome& outcome)
{
    reportOutcome(outcome);
    afterSend();
}

// On success the list first, then the box. A failure before the SMS went out is a socket failure, shown
// in the default error box as the connection reported it.
void TMainForm::reportOutcome(const SendOutcome& outcome)
{
    m_policy.ended(outcome.kind);
    switch (outcome.kind) {
    case SendOutcome::Kind::Failed:
        reportFailure(outcomeText(outcome));
        return;
    case SendOutcome::Kind::Unknown:
        // A socket error's line goes where every socket error goes, in the box with the stop icon.
        if (!outcome.failure.message.isEmpty()) {
            reportFailure(outcomeText(outcome));
            return;
        }
        break;
    case SendOutcome::Kind::Sent:
        rememberRecipient(recipientEntry(m_running->prefix, m_running->number));
        break;
    case SendOutcome::Kind::Refused:
        break;
    }
    showOutcome(outcomeText(outcome));
}

// The focus goes back first: the status holds it during the send, and a status that goes while it has it
// would hand it on to the next field if the window is active by then.
void TMainForm::afterSend()
{
    m_running.reset();
    m_lock->unlock();
    m_status->showStatus(QString());
    m_close.sendEnded();
}

void TMainForm::rememberRecipient(const QString& entry)
{
    m_sentThisRun << entry;
    m_recipients->remember(entry);
}

void TMainForm::onRecipientChosen()
{
    const RecipientFields fields = splitRecipient(recipientsBox->currentText());
    prefixEdit->setText(fields.prefix);
    numberEdit->setText(fields.number);
}

void TMainForm::loadOptions()
{
    const StoredOptions options = m_settings.load();
    loginEdit->setText(options.username);
    for (const QString& entry : options.recipients)
        m_recipients->append(entry);
}

void TMainForm::onPasswordLoaded(const QString& password)
{
    // The user may have typed a password meanwhile; theirs wins.
    if (!m_passwordEdited)
        passwordEdit->setText(password);
    emit passwordLoaded();
}

// This run's recipients go on top of the list the file holds when it is saved, which another copy may
// have added to meanwhile; the list rule is the one the window follows.
void TMainForm::saveOptions()
{
    const QStringList sent = m_sentThisRun;
    const auto rememberSent = [sent](QStringList stored) {
        for (const QString& entry : sent)
            stored = rememberedRecipients(stored, entry);
        return stored;
    };
    m_settings.save({loginEdit->text(),
                     Settings::PasswordToSave{loginEdit->text(), passwordEdit->text(), m_passwordEdited},
                     rememberSent});
    // The credential store may take its time (it may ask the user first): the window says why it stays.
    if (m_settings.isSaving())
        m_status->showStatus(savingStatus());
}

// A failure of the save ends the close request: the window stays open unless the user closes it without
// the save, and the next close saves anew.
void TMainForm::onSaveFinished(const Settings::SaveResult& result)
{
    m_status->showStatus(QString());
    m_status->showNote(QString());
    const bool saved = !result.fileFailure;
    if (!saved)
        reportFailure(result.fileFailure->text());
    else if (result.passwordNotStored)
        showMessage(passwordNotStoredText(*result.passwordNotStored) +
                        QStringLiteral("\nGeben Sie es beim nächsten Start wieder ein."),
                    result.passwordDetails);
    m_close.saveEnded(saved);
    emit saveFinished(saved || m_close.state() == CloseFlow::State::Closing);
}

void TMainForm::endWithoutSave()
{
    m_close.desktopSessionEnding();
    // Should the log-off be cancelled, the user works on, and later closes save again.
    qApp->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
        m_close.userActive();
        if (m_close.state() != CloseFlow::State::EndingUnsaved)
            qApp->removeEventFilter(this);
    }
    return QScrollArea::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->setAccepted(m_close.closeRequested());
}

} // namespace kovasim
