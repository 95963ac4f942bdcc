#include "cli/CommandProgram.h"

#include "cli/SendCommand.h"
#include "cli/Terminal.h"
#include "core/Barrier.h"
#include "core/ConsoleOutput.h"

#include <csignal>
#include <cstdio>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace kovasim {

namespace {

// No exception crosses the event loop: what escapes a handler is reported on standard error.
class CommandApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        bool handled = false;
        guarded([&] { handled = QCoreApplication::notify(receiver, event); });
        return handled;
    }
};

} // namespace

int runSendCommand(int argc, char** argv, const CommandProgram& program)
{
#ifdef SIGPIPE
    // A reader that goes away early (head, a closed cron mail) makes a write fail, not end the program:
    // an SMS that is out still has its recipient remembered.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CommandApplication app(argc, argv);
    // The same name as the window's, so both find the same settings file in the user's directory.
    QCoreApplication::setApplicationName(QStringLiteral("kovasim-sms"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOVASIM_VERSION));

    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    ConsoleOutput out(stdout);
    ConsoleOutput err(stderr);
    setFailureReporter([&err](const QString& message) { err.write((message + QLatin1Char('\n')).toUtf8()); });

    SendCommand command(optionsLocation(program.portable), in, out, err);
    command.setGateway(program.gatewayHost, program.gatewayPort);
    if (program.timeLimitMs > 0)
        command.setTimeLimit(program.timeLimitMs);
    command.setShowProgress(isTerminal(StandardStream::Error));
    command.setInputFromTerminal(isTerminal(StandardStream::Input));
    QObject::connect(&command, &SendCommand::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    QTimer::singleShot(0, &command, [&] { command.start(QCoreApplication::arguments()); });
    return app.exec();
}

} // namespace kovasim
