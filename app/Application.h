#pragma once

#include <QApplication>

namespace kovasim {

// The application object: tool tips as the users know them, and the outer error barrier, so that no
// exception ever crosses Qt's event loop.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kovasim
