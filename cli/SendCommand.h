#pragma once

#include "session/SendSession.h"
#include "settings/Settings.h"

#include <optional>
#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;

namespace kovasim {

// What kovasim-send ends with, for scripts to act on.
enum class SendExit : int {
    Sent = 0,
    Refused = 1,      // the gateway refused the send
    BadInput = 2,     // a check failed, or the command line is wrong
    NoConnection = 3, // no connection, the time limit, or another socket error
    NoPassword = 4,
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
    // Progress lines are for people watching a terminal, not for logs.
    void setShowProgress(bool show) { m_showProgress = show; }

    // Takes the program's arguments, the program's name first. Ends with finished().
    void start(const QStringList& arguments);

signals:
    void finished(int status);

private:
    struct Order
    {
        QString login;
        QString prefix;
        QString number;
        QStringList messageLines;
        bool passwordFromInput = false;
        bool savePassword = false;
        bool dryRun = false;
    };

    std::optional<Order> readOrder(const QStringList& arguments);
    QString readInput();
    void printDryRun();
    void askStoreForPassword();
    void send();
    void onSessionEnded();
    void rememberRecipient();
    void savePasswordAndEnd();
    void end(SendExit status);
    void say(QIODevice& stream, const QString& text);

    QIODevice& m_in;
    QIODevice& m_out;
    QIODevice& m_err;
    bool m_showProgress = false;
    Order m_order;
    QString m_password;
    QStringList m_inputLines; // standard input, once read
    bool m_inputRead = false;
    Settings m_settings;
    SendSession m_session;
    std::optional<bool> m_sent;
};

} // namespace kovasim
