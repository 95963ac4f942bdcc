#include "app/WindowProgram.h"

#include "app/Application.h"
#include "app/mainUnit.h"
#include "core/Barrier.h"
#include "core/ConsoleOutput.h"
#include "settings/Options.h"

#include <cstdio>
#include <cstdlib>
#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kovasim {

namespace {
// A line on standard error once the window is shown and its options load has finished.
void reportReadiness(TMainForm& form)
{
    QObject::connect(&form, &TMainForm::passwordLoaded, &form, [] {
        // After what is waiting, the window's first paint among it.
        QTimer::singleShot(0, [] {
            std::fputs("kovasim-sms: ready\n", stderr);
            std::fflush(stderr);
        });
    });
}

enum class StartRequest { Window, Help, Version };

// The window reads no command line of its own; only these two questions are answered, and Qt's own
// options (-platform, -style, ...) stay Qt's.
StartRequest startRequest(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help")
            return StartRequest::Help;
        if (argument == "-V" || argument == "--version")
            return StartRequest::Version;
    }
    return StartRequest::Window;
}

QString helpText(bool portable)
{
    const QString options = shownPath(optionsLocation(portable));
#ifdef Q_OS_WIN
    const QString userFolder = QStringLiteral("%APPDATA%\\kovasim-sms");
    const QString store = QStringLiteral("in der Windows-Anmeldeinformationsverwaltung");
    const QString more;
#else
    const QString userFolder = QStringLiteral("~/.config/kovasim-sms");
    const QString store = QStringLiteral("im Passwortspeicher des Systems (Secret Service)");
    const QString more = QStringLiteral("\nMehr dazu auf der Handbuchseite: man kovasim-sms\n");
#endif
    return QStringLiteral("Aufruf: kovasim-sms [-h | --help | -V | --version]\n"
                          "\n"
                          "Öffnet das Fenster von Kovasim SMS, das eine SMS nach der anderen über das\n"
                          "Web-SMS-Gateway von Kovasim sendet: Login, Passwort, Empfänger und Text eingeben\n"
                          "und Send drücken.\n"
                          "\n"
                          "Der Login und die fünf letzten Empfänger stehen in\n"
                          "  %1\n"
                          "%2\n"
                          "Das Passwort liegt %3,\n"
                          "nie in einer Datei.\n"
                          "\n"
                          "Für Skripte sendet kovasim-send eine SMS auf dieselbe Weise von der\n"
                          "Kommandozeile (kovasim-send --help).\n"
                          "\n"
                          "Optionen:\n"
                          "  -h, --help     Diese Hilfe anzeigen.\n"
                          "  -V, --version  Die Version anzeigen.\n"
                          "%4")
        .arg(options,
             portable
                 ? QStringLiteral("(neben dem Programm, wenn dessen Ordner beschreibbar ist, sonst in %1).")
                       .arg(userFolder)
                 : QStringLiteral("(in Ihrem Konfigurationsordner %1, wie bei jedem installierten Programm).")
                       .arg(userFolder),
             store, more);
}

// Standard output as the user sees it; false when it could not be written (a full disk, a closed pipe), which
// must not end as a success. A Windows GUI program started from a console has no standard output of its
// own: it writes into that console.
bool printText(const QString& text)
{
#ifdef Q_OS_WIN
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS) &&
        !std::freopen("CONOUT$", "w", stdout))
        return false;
#endif
    ConsoleOutput output(stdout);
    const QByteArray bytes = text.toUtf8();
    return output.write(bytes) == bytes.size();
}

// Answered before the QApplication exists, which would need a display: a core application knows where
// the program lies and names the user's folder as the window does.
int answer(StartRequest request, int argc, char** argv, bool portable)
{
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kovasim-sms"));
    if (printText(request == StartRequest::Help
                      ? helpText(portable)
                      : QStringLiteral("kovasim-sms %1\n").arg(QStringLiteral(KOVASIM_VERSION))))
        return 0;
    std::fputs(
        QStringLiteral("kovasim-sms: Die Ausgabe konnte nicht geschrieben werden.\n").toUtf8().constData(),
        stderr);
    return 1;
}

// Where no display can be reached, Qt's platform ends the program with English lines and an abort (status
// 134, a core file). While the window's application starts, that end says so in one German line instead
// and ends the program with status 1; the platform's own lines are left out.
QtMessageHandler systemHandler = nullptr;

void startingMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fputs(
            QStringLiteral("kovasim-sms: Das Fenster lässt sich nicht öffnen: Kein Bildschirm ist "
                           "erreichbar (DISPLAY und WAYLAND_DISPLAY fehlen oder führen nirgendwohin).\n")
                .toUtf8()
                .constData(),
            stderr);
        std::_Exit(1);
    }
    if (context.category && QByteArrayView(context.category).startsWith("qt.qpa"))
        return;
    if (systemHandler)
        systemHandler(type, context, message);
}

} // namespace

int runWindow(int argc, char** argv, const WindowProgram& program)
{
    if (const StartRequest request = startRequest(argc, argv); request != StartRequest::Window)
        return answer(request, argc, argv, program.portable);

    systemHandler = qInstallMessageHandler(&startingMessages);
    Application app(argc, argv);
    qInstallMessageHandler(systemHandler);
    TMainForm mainForm(optionsLocation(program.portable));
    mainForm.setGateway(program.gatewayHost, program.gatewayPort);
    if (program.reportReady)
        reportReadiness(mainForm);
    mainForm.loadOptions();
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainForm,
                     [&mainForm] { mainForm.endWithoutSave(); });
    mainForm.show();
    return app.exec();
}

} // namespace kovasim
