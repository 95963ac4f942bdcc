#include "app/WindowMain.h"

#include "app/Application.h"
#include "app/mainUnit.h"
#include "core/Barrier.h"

namespace kovasim {

int runWindow(int argc, char** argv, const QString& gatewayHost, quint16 gatewayPort)
{
    Application app(argc, argv);
    TMainForm mainForm(optionsLocation());
    mainForm.setGateway(gatewayHost, gatewayPort);
    guarded([&] { mainForm.FormCreate(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainForm,
                     [&mainForm] { mainForm.endWithoutSave(); });
    mainForm.show();
    return app.exec();
}

} // namespace kovasim
