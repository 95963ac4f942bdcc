#pragma once

#include <QApplication>
#include <QProxyStyle>

namespace kovasim {

// Tool tips after 500 ms for 2500 ms, and "*" for each character of a password, as users know them.
class ProgramStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};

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
