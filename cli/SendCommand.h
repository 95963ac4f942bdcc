#pragma once

#include "cli/CommandLine.h"
#include "cli/Interruption.h"
#include "cli/Terminal.h"
#include "session/SendSession.h"
#include "settings/Settings.h"

#include <optional>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QIODevice;

namespace kovasim {

// One send from the command line, for scripts and scheduled jobs: the same checks, session, requests,
// settings file and credential store as the window, without any widget. Reads the message (and the
// password, when asked to) from the input device; writes results to out and messages to err.
class SendCommand : public QObject
{
    Q_OBJECT
public:
    // options: where Options.ini lives (optionsLocation() for the program itself).
    SendCommand(OptionsLocation options, QIODevice& in, QIODevice& out, QIODevice& err,
                QObject* parent = nullptr);

    void setGateway(const QString& host, quint16 port);
    void setTimeLimit(int milliseconds) { m_session.setTimeLimit(milliseconds); }
    // Progress lines are for people watching a terminal, not for logs.
    void setShowProgress(bool show) { m_showProgress = show; }
    // Someone types on standard input: a missing password is asked for without echo, and what is read
    // from there is announced.
    void setInputFromTerminal(bool terminal) { m_inputFromTerminal = terminal; }
    // Where the proxy to go through is read from (http_proxy, no_proxy): the program's own environment.
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }

    // Takes the program's arguments, the program's name first. Ends with finished().
    void start(const QStringList& arguments);

signals:
    void finished(int status);

private:
    std::optional<Refusal> prepareSend();
    std::optional<Refusal> takePassword();
    std::optional<Refusal> acceptPasswordLine(const BoundedLine& line, const QString& origin);
    std::optional<Refusal> readMessage();
    BoundedLine readPasswordFromInput();
    bool printDryRun();
    void askStoreForPassword();
    void onStoreAnswered(const PasswordJob& job);
    std::optional<Refusal> takeStoredPassword(const PasswordJob& job);
    void send();
    void onSendEnded(const SendOutcome& outcome);
    void saveAfterSend();
    void onSaved(const Settings::SaveResult& result);
    void onInterrupted(int signal);
    void end(SendExit status);
    void endRefused(const Refusal& refusal);
    bool say(QIODevice& stream, const QString& text);
    void endAnswered(bool written);

    QIODevice& m_in;
    QIODevice& m_out;
    QIODevice& m_err;
    bool m_showProgress = false;
    bool m_inputFromTerminal = false;
    CommandOrder m_order;
    SendOrder m_send; // the password in it once it is known
    // How far the send has come, for what an interruption says.
    enum class Progress { Preparing, SmsHandedOver, Saving };
    Progress m_progress = Progress::Preparing;
    // Watches for Ctrl+C and the like while there is something to say about the SMS; gone at the end.
    QPointer<Interruption> m_interruption;
    QString m_host; // the gateway, as the dry run names it
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QString m_optionsPath; // the settings file of this copy, as the help and the messages name it
    Settings m_settings;
    SendSession m_session;
};

} // namespace kovasim
