#include "app/Application.h"

#include "app/MessageBoxes.h"
#include "core/Barrier.h"

#include <QPainter>
#include <QPixmap>

namespace kovasim {

namespace {
constexpr int toolTipWakeUpDelayMs = 500;
// While one tool tip is shown, the next field's shows at once.
constexpr int toolTipFallAsleepDelayMs = 2500;
// A 32 by 32 picture in a handful of plain colours: a closed letter on a phone-blue ground.
QIcon programIcon()
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 128));
    painter.drawRoundedRect(QRect(0, 0, 32, 32), 4, 4);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(QRect(5, 9, 21, 14));
    painter.drawPolyline(QPolygon({QPoint(5, 9), QPoint(16, 18), QPoint(26, 9)}));
    return QIcon(picture);
}
} // namespace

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
