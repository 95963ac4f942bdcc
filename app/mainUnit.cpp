#include "app/mainUnit.h"

#include "app/MessageBoxes.h"
#include "app/SingleLineEdit.h"
#include "core/Barrier.h"
#include "core/Failure.h"
#include "core/Windows1252.h"
#include "input/InputChecks.h"
#include "input/RecentRecipients.h"
#include "session/Gateway.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>

namespace kovasim {

namespace {
constexpr int clientWidth = 249;
constexpr int clientHeight = 228;
constexpr int toolTipDurationMs = 2500;
const QString savingStatus = QStringLiteral("Speichern …");
const QRect statusArea(4, 112, 50, 73);
// Below this a status would be unreadable; it may then wrap inside a word instead.
constexpr int minimumStatusPixels = 8;
const QString passwordNotStoredMessage =
    QStringLiteral("Das Passwort konnte nicht gespeichert werden: der Passwortspeicher des Systems hat es "
                   "nicht angenommen.\nGeben Sie es beim nächsten Start wieder ein.");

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

TMainForm::TMainForm(QWidget* parent) : QScrollArea(parent)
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

    auto* client = new QWidget;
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
    m_session.setFieldsProvider([this] { return requestFields(); });
    m_session.setOutcomeHandler([this](bool sent) { showOutcome(sent); });
    // Queued: the socket finishes its own work before the box runs the event loop.
    connect(
        &m_session.client(), &Client::failed, this,
        [](const SocketFailure& failure) {
            reportFailure(withFullStop(failure.message) + QLatin1Char('\n') + failure.explanation);
        },
        Qt::QueuedConnection);
    connect(&m_session, &SendSession::stepChanged, this, &TMainForm::showProgress);
    connect(&m_session, &SendSession::runningChanged, this, &TMainForm::onSessionRunning);
    connect(&m_settings, &Settings::passwordLoaded, this, &TMainForm::onPasswordLoaded);
    connect(&m_settings, &Settings::saved, this, [this](bool passwordKept, const QString& passwordReason) {
        guarded([&] { onSaved(passwordKept, passwordReason); });
    });
    connect(&m_settings, &Settings::saveFailed, this, &TMainForm::onSaveFailed);

    SendBtn->setFocus();
}

void TMainForm::createControls(QWidget* client)
{
    Label1 = makeLabel(client, "Label1", QStringLiteral("Login:"), {8, 13});
    UN = makeField(client, "UN", {56, 8, 81, 21}, QStringLiteral("Komplette Handynr: 0650...."));
    PW = makeField(client, "PW", {144, 8, 97, 21}, QStringLiteral("Kovasim Passwort"));
    PW->setEchoMode(QLineEdit::Password);
    connect(PW, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    Label2 = makeLabel(client, "Label2", QStringLiteral("To:"), {8, 44});
    PreNr =
        makeField(client, "PreNr", {56, 40, 57, 21}, QStringLiteral("Ländercode + Handynr. z.B.: 0043650"));
    ToNr = makeField(client, "ToNr", {120, 40, 121, 21}, QStringLiteral("Handynr"));

    NrBox = place(new QComboBox(client), "NrBox", {56, 64, 185, 21});
    NrBox->setEditable(false);
    NrBox->setMaxVisibleItems(8);
    NrBox->setInsertPolicy(QComboBox::NoInsert);
    connect(NrBox, &QComboBox::activated, this, [this] { guarded([this] { NrBoxSelect(); }); });

    Label3 = makeLabel(client, "Label3", QStringLiteral("Text:"), {8, 96});
    Memo = place(new QTextEdit(client), "Memo", {56, 96, 185, 89});
    Memo->setAcceptRichText(false);
    Memo->setLineWrapMode(QTextEdit::WidgetWidth);
    Memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setTabChangesFocus(true);

    SendBtn = place(new QPushButton(QStringLiteral("Send"), client), "SendBtn", {56, 192, 185, 25});
    // Enter presses the focused button; a plain window has no default button, so nothing else changes.
    SendBtn->setAutoDefault(true);
    SendBtn->setDefault(false);
    connect(SendBtn, &QPushButton::clicked, this, [this] { guarded([this] { SendBtnClick(); }); });

    // In the free space under "Text:", beside the message: which exchange of a send runs.
    Status = new QLabel(client);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setGeometry(statusArea);
    Status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Status->setWordWrap(true);
    Status->setFont(fittedFont(font(), statusArea.width()));

    Label1->setBuddy(UN);
    Label2->setBuddy(PreNr);
    Label3->setBuddy(Memo);
    nameForScreenReaders();
    setFocusOrder();
}

// Every control a user can reach with the keyboard says what it is; the captions alone are English or
// short ("To:"), and the fields beside one label ("To:") need names of their own.
void TMainForm::nameForScreenReaders()
{
    setAccessibleName(QStringLiteral("Kovasim SMS"));
    UN->setAccessibleName(QStringLiteral("Login (Ihre Handynummer)"));
    PW->setAccessibleName(QStringLiteral("Passwort"));
    PreNr->setAccessibleName(QStringLiteral("Vorwahl des Empfängers"));
    ToNr->setAccessibleName(QStringLiteral("Nummer des Empfängers"));
    NrBox->setAccessibleName(QStringLiteral("Letzte Empfänger"));
    Memo->setAccessibleName(QStringLiteral("Nachricht"));
    SendBtn->setAccessibleName(QStringLiteral("SMS senden"));
    Status->setAccessibleName(QStringLiteral("Fortschritt"));
}

// The largest size up to the window's own at which every word of every status fits the area's width,
// whatever font the system puts in for the window's and at whatever scale.
QFont TMainForm::fittedFont(QFont font, int width)
{
    QStringList words;
    for (const qint32 step : {SendSession::LoginSent, SendSession::ConfirmSent, SendSession::SmsSent})
        words += progressText(step).split(QLatin1Char(' '));
    words += savingStatus.split(QLatin1Char(' '));
    for (int size = font.pixelSize(); size > minimumStatusPixels; --size) {
        font.setPixelSize(size);
        const QFontMetrics metrics(font);
        if (std::all_of(words.cbegin(), words.cend(),
                        [&](const QString& word) { return metrics.horizontalAdvance(word) <= width; }))
            return font;
    }
    font.setPixelSize(minimumStatusPixels);
    return font;
}

void TMainForm::setFocusOrder()
{
    setTabOrder(SendBtn, Memo);
    setTabOrder(Memo, UN);
    setTabOrder(UN, PW);
    setTabOrder(PW, PreNr);
    setTabOrder(PreNr, ToNr);
    setTabOrder(ToNr, NrBox);
}

void TMainForm::setGateway(const QString& host, quint16 port)
{
    m_session.client().setHost(host);
    m_session.client().setPort(port);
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

void TMainForm::showProgress(qint32 step)
{
    Status->setText(progressText(step));
}

// While a send runs, Send takes no click: a second one would lose the first one's outcome or send the SMS
// twice. Qt moves the focus away from a button that gets disabled; it comes back unless the user has
// put it somewhere else meanwhile.
void TMainForm::onSessionRunning(bool running)
{
    if (running) {
        const bool sendHadFocus = SendBtn->hasFocus();
        SendBtn->setEnabled(false);
        m_focusWhileBusy = sendHadFocus ? focusWidget() : nullptr;
        m_sendHadFocus = sendHadFocus;
        setCursor(Qt::BusyCursor);
        return;
    }
    Status->clear();
    unsetCursor();
    SendBtn->setEnabled(true);
    if (m_sendHadFocus && focusWidget() == m_focusWhileBusy)
        SendBtn->setFocus();
    m_sendHadFocus = false;
    m_focusWhileBusy = nullptr;
}

void TMainForm::SendBtnClick()
{
    const SendInputCheck check = checkSendInput(UN->text(), PW->text(), PreNr->text(), ToNr->text());
    if (check.refusal) {
        showMessage(*check.refusal);
        return;
    }
    if (PreNr->text() != check.prefix)
        PreNr->setText(check.prefix);
    m_session.start();
}

void TMainForm::NrBoxSelect()
{
    const RecipientFields fields = splitRecipient(NrBox->currentText());
    PreNr->setText(fields.prefix);
    ToNr->setText(fields.number);
}

RequestFields TMainForm::requestFields() const
{
    RequestFields fields;
    fields.login = UN->text();
    fields.password = PW->text();
    fields.prefix = PreNr->text();
    fields.number = ToNr->text();
    fields.messageLines = messageLines(Memo->toPlainText());
    fields.cookie = m_session.SessionCookie();
    fields.host = toWindows1252(m_session.client().host());
    return fields;
}

void TMainForm::showOutcome(bool sent)
{
    if (sent)
        RememberRecipient(recipientEntry(PreNr->text(), ToNr->text()));
    showMessage(outcomeText(sent));
}

QStringList TMainForm::recipients() const
{
    QStringList entries;
    for (int i = 0; i < NrBox->count(); ++i)
        entries << NrBox->itemText(i);
    return entries;
}

void TMainForm::appendRecipient(const QString& entry)
{
    ensureRoomForEntry();
    const int chosen = NrBox->currentIndex();
    NrBox->addItem(entry);
    keepChosenEntry(chosen);
}

void TMainForm::RememberRecipient(const QString& entry)
{
    if (findRecipient(recipients(), entry) >= 0)
        return;
    ensureRoomForEntry();
    const int chosen = NrBox->currentIndex();
    NrBox->insertItem(0, entry);
    if (NrBox->count() > maxRecentRecipients)
        NrBox->removeItem(maxRecentRecipients);
    // The chosen entry moved down by one; if it was the one dropped, nothing is chosen any more.
    const int stillChosen = chosen < 0 || chosen + 1 >= maxRecentRecipients ? -1 : chosen + 1;
    keepChosenEntry(stillChosen);
}

// A full list control would drop an entry of its own accord; it refuses the new one instead.
void TMainForm::ensureRoomForEntry()
{
    if (NrBox->count() >= NrBox->maxCount())
        throw Failure(QStringLiteral("Unable to insert a line"));
}

// QComboBox chooses an entry by itself when the first one arrives or the chosen one goes; only the user
// chooses one here.
void TMainForm::keepChosenEntry(int chosen)
{
    if (NrBox->currentIndex() != chosen)
        NrBox->setCurrentIndex(chosen);
}

void TMainForm::FormCreate()
{
    const StoredOptions options = m_settings.load();
    UN->setText(options.username);
    for (const QString& entry : options.recipients)
        appendRecipient(entry);
}

void TMainForm::onPasswordLoaded(const QString& password)
{
    // The user may have typed a password meanwhile; theirs wins.
    if (!m_passwordEdited)
        PW->setText(password);
    emit passwordLoaded();
}

void TMainForm::FormClose()
{
    m_settings.save({UN->text(), PW->text(), m_passwordEdited, recipients()});
    // The credential store may take its time (it may ask the user first): the window says why it stays.
    if (m_settings.isSaving())
        Status->setText(savingStatus);
}

void TMainForm::onSaved(bool passwordKept, const QString& passwordReason)
{
    if (!passwordKept)
        showMessage(passwordNotStoredMessage, passwordReason);
    m_closeApproved = true;
    emit saveFinished(true);
    if (!m_inCloseEvent)
        close();
}

// A failure of the save ends the close request: the window stays open, and the next close saves anew.
void TMainForm::onSaveFailed(const QString& message)
{
    if (!m_session.isRunning())
        Status->clear();
    reportFailure(message);
    emit saveFinished(false);
}

void TMainForm::endWithoutSave()
{
    m_sessionEnding = true;
    // Should the log-off be cancelled, the user works on, and later closes save again.
    qApp->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (m_sessionEnding && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress)) {
        m_sessionEnding = false;
        qApp->removeEventFilter(this);
    }
    return QScrollArea::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (m_closeApproved || m_sessionEnding) {
        event->accept();
        return;
    }
    // Accepted only once the save has ended well; a save that waits for the store closes the window later.
    event->ignore();
    if (m_settings.isSaving())
        return;
    m_inCloseEvent = true;
    guarded([this] { FormClose(); });
    m_inCloseEvent = false;
    if (m_closeApproved)
        event->accept();
}

} // namespace kovasim
