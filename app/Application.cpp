#include "app/Application.h"

#include "app/MessageBoxes.h"
#include "core/Barrier.h"

#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>

namespace kovasim {

namespace {
constexpr int toolTipWakeUpDelayMs = 500;
// While one tool tip is shown, the next field's shows at once.
constexpr int toolTipFallAsleepDelayMs = 2500;
} // namespace

// Larger pictures of the same icon come from the installed icon theme or the .exe's own icon; the window
// would hold every size it carries for as long as it is open (256 px: 0.7 MB).
QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        // Read as what they are: asked to find out, Qt loads every image plugin installed to ask each.
        QImageReader reader(QStringLiteral(":/icons/kovasim-sms-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImageReader(&reader));
    }
    return icon;
}

void installQtTexts()
{
#ifdef Q_OS_WIN
    const QString folder = QStringLiteral(":/translations");
#else
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
    auto* texts = new QTranslator(qApp);
    if (texts->load(QStringLiteral("qtbase_de"), folder))
        QCoreApplication::installTranslator(texts);
    else
        delete texts;
}

int ProgramStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return toolTipWakeUpDelayMs;
    case SH_ToolTip_FallAsleepDelay:
        return toolTipFallAsleepDelayMs;
    case SH_LineEdit_PasswordCharacter:
        return '*';
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The user's settings directory is named after this, whatever the executable is called.
    setApplicationName(QStringLiteral("kovasim-sms"));
    // The desktop entry's name: a Wayland desktop finds the window's icon and name through it.
    setDesktopFileName(QStringLiteral("example.kovasim.sms"));
    installQtTexts();
    setProgramTitle(programTitleFromPath(applicationFilePath()));
    setStyle(new ProgramStyle);
    setWindowIcon(programIcon());
    setFailureReporter(&showDefaultError);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace kovasim
