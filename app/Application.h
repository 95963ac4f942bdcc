#pragma once

#include <QApplication>
#include <QIcon>
#include <QProxyStyle>

namespace kovasim {

// Tool tips after 500 ms for 2500 ms, and "*" for each character of a password, as users know them.
class ProgramStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};

// The window's icon, in the sizes title bars and task switchers ask for (16, 32 and 48 pixels).
QIcon programIcon();

// Qt's own texts in German (a field's context menu, its shortcuts as "Strg+Z", the boxes' buttons), whatever
// the system's language: every text of the program is German. From the system's Qt translations, which
// the package depends on; the Windows program carries its own copy.
void installQtTexts();

// The application object: tool tips as the users know them, Qt's own texts in German, and the outer error
// barrier, so that no exception ever crosses Qt's event loop.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kovasim
