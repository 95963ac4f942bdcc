#pragma once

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

// What kovasim-send ends with, for scripts to act on.
enum class SendExit : int {
    Sent = 0,
    Refused = 1,      // the gateway refused the send
    BadInput = 2,     // a check failed, or the command line is wrong
    NoConnection = 3, // not sent: no connection, the time limit, or another socket error before the send
    NoPassword = 4,
    Unknown = 5, // the connection ended after the send request and before the answer: check before resending
};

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
    // The send and how to go about it, from the command line, the settings file and standard input.
    enum class PasswordSource { Store, StandardInput, File };
    struct Order
    {
        SendOrder send; // without the password until it is known
        PasswordSource passwordSource = PasswordSource::Store;
        QString passwordFile;
        bool savePassword = false;
        bool dryRun = false;
        bool quiet = false; // nothing on standard output when all goes well
        QString proxyHost;  // empty: straight to the gateway
        quint16 proxyPort = 0;
    };

    std::optional<Order> readOrder(const QStringList& arguments);
    bool takePassword(Order& order);
    bool acceptPasswordLine(const BoundedLine& line, const QString& origin, Order& order);
    bool acceptablePassword(const QString& password, const QString& origin);
    bool refusePassword(const QString& why);
    BoundedLine readPasswordFromInput();
    bool printDryRun();
    void askStoreForPassword();
    void onStoreAnswered(const PasswordJob& job);
    void send();
    void onSendEnded(const SendOutcome& outcome);
    void saveAfterSend();
    void onSaved(const Settings::SaveResult& result);
    void onInterrupted(int signal);
    void end(SendExit status);
    bool say(QIODevice& stream, const QString& text);
    void endAnswered(bool written);

    QIODevice& m_in;
    QIODevice& m_out;
    QIODevice& m_err;
    bool m_showProgress = false;
    bool m_inputFromTerminal = false;
    Order m_order;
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
