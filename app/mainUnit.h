#pragma once

#include "session/SendSession.h"
#include "settings/Settings.h"

#include <optional>
#include <QScrollArea>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace kovasim {

class SingleLineEdit;

// The one window. Controls keep their places at any window size; when the window is too small for them,
// scroll bars reach the hidden part.
class TMainForm : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int outerWidth = 257;
    static constexpr int outerHeight = 255;

    explicit TMainForm(QWidget* parent = nullptr);

    // Tests point the window at a local gateway; the program itself uses the built-in one.
    void setGateway(const QString& host, quint16 port);
    SendSession& session() { return m_session; }
    Settings& settings() { return m_settings; }

    void SendBtnClick();
    void NrBoxSelect();
    // The options load, before the window shows; the password arrives from the store when it answers.
    void FormCreate();
    // The options save. The password goes to the store first, which may take a while; saveFinished tells
    // the end.
    void FormClose();
    void RememberRecipient(const QString& entry);

    QStringList recipients() const;
    void appendRecipient(const QString& entry);
    // A log-off or shutdown ends the program without the options save; a cancelled one (the user works
    // on) does not.
    void endWithoutSave();

signals:
    void passwordLoaded();
    // closed is false when a failed save keeps the window open.
    void saveFinished(bool closed);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void createControls(QWidget* client);
    void nameForScreenReaders();
    static QFont fittedFont(QFont font, int width);
    void showProgress(qint32 step);
    void onSessionRunning(bool running);
    void fitOuterSize();
    void setFocusOrder();
    RequestFields requestFields() const;
    void showOutcome(bool sent);
    void onPasswordLoaded(const QString& password);
    void onSaved(bool passwordKept, const QString& passwordReason);
    void onSaveFailed(const QString& message);
    void ensureRoomForEntry();
    void keepChosenEntry(int chosen);

    QPushButton* SendBtn = nullptr;
    QTextEdit* Memo = nullptr;
    SingleLineEdit* UN = nullptr;
    SingleLineEdit* PW = nullptr;
    SingleLineEdit* PreNr = nullptr;
    SingleLineEdit* ToNr = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* NrBox = nullptr;
    QLabel* Status = nullptr;

    SendSession m_session;
    Settings m_settings;
    bool m_passwordEdited = false; // the user has typed in PW
    bool m_sendHadFocus = false;
    QWidget* m_focusWhileBusy = nullptr; // where Qt put the focus when Send was disabled
    bool m_inCloseEvent = false;
    bool m_closeApproved = false;
    bool m_sessionEnding = false;
    std::optional<QSize> m_fittedFrame;
};

} // namespace kovasim
