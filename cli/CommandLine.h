#pragma once

#include "session/Requests.h"
#include "settings/Options.h"

#include <optional>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <variant>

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

// The command ends here without a send: the status, and what is said on standard error (a line of its own).
struct Refusal
{
    SendExit status = SendExit::BadInput;
    QString text;
};

// The help or the version: said on standard output, and the command ends.
struct Answer
{
    QString text;
};

enum class PasswordSource { Store, StandardInput, File };

// The send and how to go about it, as the command line gives it.
struct CommandOrder
{
    std::optional<QString> login;  // none: the login in Options.ini
    std::optional<QString> prefix; // none: the prefix of the most recent recipient with the number
    QString number;
    std::optional<QString> message; // composed, from the words after the number; none: standard input's
    PasswordSource passwordSource = PasswordSource::Store;
    QString passwordFile;
    bool savePassword = false;
    bool dryRun = false;
    bool quiet = false; // nothing on standard output when all goes well
    bool allowEmpty = false;
    bool replaceUnsupported = false;
    QString proxyHost; // empty: straight to the gateway
    quint16 proxyPort = 0;
};

// What the command line is read against, all of it known before: the reading itself looks at nothing else.
struct CommandLineContext
{
    QString optionsPath;             // the settings file, as the help and the messages name it
    QString version;                 // of the program, for --version
    QString endOfInputKeys;          // how typed input ends on this platform, for the help
    QString gatewayHost;             // which no_proxy may name
    QProcessEnvironment environment; // where http_proxy and no_proxy are read
};

using ParsedCommandLine = std::variant<CommandOrder, Refusal, Answer>;

// The program's arguments, its name first: an order to go on with, or how the command ends at once.
ParsedCommandLine parseCommandLine(const QStringList& arguments, const CommandLineContext& context);

// The login and the prefix that the command line left out come from Options.ini (stored); then the checks
// of a Send click's fields, in their order. The send without its password, and without its message where
// standard input holds it.
std::variant<SendOrder, Refusal> sendOrderFor(const CommandOrder& order, const StoredOptions& stored,
                                              const QString& optionsPath);

// A message the script most likely did not mean: one that shows nothing, or one with characters the
// gateway cannot take, unless the order allows it.
std::optional<Refusal> messageRefusal(const QString& message, const CommandOrder& order);

} // namespace kovasim
