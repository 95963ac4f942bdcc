#include "app/Accessibility.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace kovasim {

namespace {
QAccessibleInterface* windowAsFrame(const QString& className, QObject* object)
{
    if (className != QLatin1String("kovasim::TMainForm") || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}
} // namespace

void presentWindowAsFrame()
{
    static const bool installed = [] {
        QAccessible::installFactory(&windowAsFrame);
        return true;
    }();
    Q_UNUSED(installed)
}

// Qt relates a label to a control through QLabel::buddy() among the control's siblings, shown or not.
void addHiddenLabel(QWidget* control, const QString& text)
{
    auto* label = new QLabel(text, control->parentWidget());
    label->setObjectName(control->objectName() + QStringLiteral("Label"));
    label->setBuddy(control);
    label->hide();
}

} // namespace kovasim
