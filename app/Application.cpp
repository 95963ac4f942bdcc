#include "app/Application.h"

#include "app/MessageBoxes.h"
#include "session/Barrier.h"

#include <QProxyStyle>

namespace kovasim {

namespace {
constexpr int ToolTipWakeUpDelayMs = 500;
// While one tool tip is shown, the next field's shows at once.
constexpr int ToolTipFallAsleepDelayMs = 2500;

class ToolTipStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return ToolTipWakeUpDelayMs;
        if (hint == SH_ToolTip_FallAsleepDelay)
            return ToolTipFallAsleepDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setProgramTitle(programTitleFromPath(applicationFilePath()));
    setStyle(new ToolTipStyle);
    setFailureReporter(&showDefaultError);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace kovasim
