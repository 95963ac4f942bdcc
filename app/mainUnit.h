#pragma once

#include "session/SendSession.h"
#include "settings/PasswordStore.h"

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

    // The credential store entries of the program are kept under this name.
    static const QString passwordService;

    explicit TMainForm(QWidget* parent = nullptr);

    // Tests point the window at a local gateway; the program itself uses the built-in one.
    void setGateway(const QString& host, quint16 port);
    void setOptionsFile(const QString& path) { m_optionsPath = path; }
    QString optionsFile() const { return m_optionsPath; }
    SendSession& session() { return m_session; }
    PasswordStore& passwordStore() { return m_passwords; }

    void SendBtnClick();
    void NrBoxSelect();
    // The options load, before the window shows; the password arrives from the store when it answers.
    void FormCreate();
    // The options save. The password goes to the store asynchronously; saveFinished tells the end.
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
    void fitOuterSize();
    void setFocusOrder();
    RequestFields requestFields() const;
    void showOutcome(bool sent);
    enum class PasswordSave { Skip, AlreadyStored, Write };
    PasswordSave passwordSave(const QString& login) const;
    void onPasswordRead(PasswordStore::Result result, const QString& password);
    void onPasswordWritten(PasswordStore::Result result);
    void finishSave();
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

    SendSession m_session;
    PasswordStore m_passwords;
    QString m_optionsPath;
    QString m_clearTextPassword;             // the legacy key's value, used only when the store has none
    QString m_lookupLogin;                   // the login the store was asked for at start
    std::optional<QString> m_storedPassword; // what the store answered for it, if it had one
    bool m_passwordKnown = false;            // the store has answered the load
    bool m_passwordEdited = false;           // the user has typed in PW
    bool m_saving = false;
    bool m_closeApproved = false;
    bool m_sessionEnding = false;
    std::optional<QSize> m_fittedFrame;
};

} // namespace kovasim
