#include "app/WindowMain.h"

#include "app/Application.h"
#include "app/mainUnit.h"
#include "core/Barrier.h"

#include <cstdio>
#include <QTimer>

namespace kovasim {

namespace {
// The desktop tests drive the window from outside: with this set, a line on standard error tells them
// that it is shown and its options load has finished, the password's included, so typing may begin.
void reportReadiness(TMainForm& form)
{
    if (!qEnvironmentVariableIsSet("KOVASIM_REPORT_READY"))
        return;
    QObject::connect(&form, &TMainForm::passwordLoaded, &form, [] {
        // After what is waiting, the window's first paint among it.
        QTimer::singleShot(0, [] {
            std::fputs("kovasim-sms: ready\n", stderr);
            std::fflush(stderr);
        });
    });
}
} // namespace

int runWindow(int argc, char** argv, const QString& gatewayHost, quint16 gatewayPort)
{
    Application app(argc, argv);
    TMainForm mainForm(optionsLocation());
    mainForm.setGateway(gatewayHost, gatewayPort);
    reportReadiness(mainForm);
    guarded([&] { mainForm.loadOptions(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainForm,
                     [&mainForm] { mainForm.endWithoutSave(); });
    mainForm.show();
    return app.exec();
}

} // namespace kovasim
