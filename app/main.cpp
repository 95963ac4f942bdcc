#include "app/Application.h"
#include "app/mainUnit.h"
#include "core/Barrier.h"

int main(int argc, char** argv)
{
    kovasim::Application app(argc, argv);
    kovasim::TMainForm mainForm;
    kovasim::guarded([&] { mainForm.FormCreate(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &mainForm,
                     [&mainForm] { mainForm.endWithoutSave(); });
    mainForm.show();
    return app.exec();
}
