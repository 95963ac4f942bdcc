#pragma once

#include "app/CloseFlow.h"
#include "app/InputLock.h"
#include "app/RecentRecipientsBox.h"
#include "app/StatusPanel.h"
#include "session/SendPolicy.h"
#include "session/SendSession.h"
#include "settings/Settings.h"

#include <optional>
#include <QScrollArea>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

namespace kovasim {

class MessageEdit;
class SendKeyGuard;
class SingleLineEdit;

// The one window: its controls in their places, and the wiring between them, the send session and the
// settings. Controls keep their places at any window size; when the window is too small for them, scroll
// bars reach the hidden part. The controls keep the object names of the program's first version, which
// users' tools and the tests find them by.
class TMainForm : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int outerWidth = 257;
    static constexpr int outerHeight = 255;

    // options: where Options.ini lives (optionsLocation() for the program itself); storeLimits: how long
    // the credential store may take to answer.
    explicit TMainForm(OptionsLocation options, StoreTimeLimits storeLimits = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The built-in gateway, or the tests' simulator.
    void setGateway(const QString& host, quint16 port);
    // How long each exchange of a send may take: 30 s unless set.
    void setSendTimeLimit(int milliseconds);
    // For those who watch a send from outside (the tests, the benchmarks): its steps, its tick, its
    // connection and its end, as signals and states; nothing that changes it.
    const SendSession& sendSession() const { return m_session; }

    // The options load, before the window shows; the password arrives from the store when it answers.
    void loadOptions();
    // A log-off or shutdown ends the program without the options save; a cancelled one (the user works
    // on) does not.
    void endWithoutSave();

signals:
    void passwordLoaded();
    // closed is false when the window stays after a save that failed.
    void saveFinished(bool closed);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void createControls(QWidget* client);
    void nameForScreenReaders();
    void setFocusOrder();
    void fitOuterSize();

    void onSendClicked();
    bool confirmUnsupportedCharacters(const SendOrder& order);
    bool confirmRepeatedSms(const SendOrder& order);
    void startSend(const SendOrder& order);
    void onSendEnded(const SendOutcome& outcome);
    void reportOutcome(const SendOutcome& outcome);
    void afterSend();
    void onRecipientChosen();

    // After a successful send: the list, and what this run sent, which a save puts on top of the file's.
    void rememberRecipient(const QString& entry);

    void saveOptions();
    void onPasswordLoaded(const QString& password);
    void onSaveFinished(const Settings::SaveResult& result);

    QPushButton* sendButton = nullptr;
    MessageEdit* messageEdit = nullptr;
    SingleLineEdit* loginEdit = nullptr;
    SingleLineEdit* passwordEdit = nullptr;
    SingleLineEdit* prefixEdit = nullptr;
    SingleLineEdit* numberEdit = nullptr;
    QLabel* loginLabel = nullptr;
    QLabel* recipientLabel = nullptr;
    QLabel* textLabel = nullptr;
    QComboBox* recipientsBox = nullptr;
    std::optional<StatusPanel> m_status;
    std::optional<RecentRecipientsBox> m_recipients;

    SendSession m_session;
    Settings m_settings;
    std::optional<InputLock> m_lock;
    CloseFlow m_close;
    SendPolicy m_policy;
    std::optional<SendOrder> m_running; // the order of the send that runs
    QStringList m_sentThisRun;          // the recipients of this run's sent SMS, oldest first
    bool m_passwordEdited = false;      // the user has typed in the password field
    std::optional<QSize> m_fittedFrame;
};

} // namespace kovasim
