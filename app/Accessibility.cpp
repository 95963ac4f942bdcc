/*
 * Hooks two factories into Qt's accessibility, which asks them by class name whenever a screen
 * reader needs an object's interface. One answers for the main window, the other for combo boxes
 * whose object name was registered; a null answer leaves the object to Qt's usual interface.
 * Registered names sit in one list for the whole program. Qt keeps the interface it first made for
 * an object, so both registrations belong before that object is first queried. Hidden labels need
 * no factory, only a buddy.
 */
#include "app/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QStringList>

namespace kovasim {

namespace {

QStringList& namedLists()
{
    static QStringList names;
    return names;
}

// A combo box as Qt presents it (a combo box role, its list as its one child, opened by its actions),
// named by its accessible name and valued by the chosen entry.
class NamedList : public QAccessibleWidget
{
public:
    explicit NamedList(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? list()->currentText() : QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Must mirror child(): the view is 0, and anything else, null included, is -1.
        return child && child->object() == list()->view() ? 0 : -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        // Expanded follows the popup's real visibility, so it holds however the list was opened or
        // closed.
        state.expanded = list()->view()->isVisible();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            list()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* listWithItsName(const QString& className, QObject* object)
{
    // Qt also asks with the names of base classes, so a subclass of QComboBox arrives here too and
    // the cast below holds for it.
    if (className != QLatin1String("QComboBox") || !namedLists().contains(object->objectName()))
        return nullptr;
    return new NamedList(static_cast<QComboBox*>(object));
}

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

void keepNameOfList(const QString& objectName)
{
    // The factory goes in at the first call only; later calls just add their name, and a repeated
    // name adds nothing.
    static const bool installed = [] {
        QAccessible::installFactory(&listWithItsName);
        return true;
    }();
    Q_UNUSED(installed)
    if (!namedLists().contains(objectName))
        namedLists() << objectName;
}

// Qt relates a label to a control through QLabel::buddy() among the control's siblings, shown or not.
void addHiddenLabel(QWidget* control, const QString& text)
{
    // The control needs its parent and object name by now: the parent owns the label and makes it
    // a sibling, and "x" gives "xLabel".
    auto* label = new QLabel(text, control->parentWidget());
    label->setObjectName(control->objectName() + QStringLiteral("Label"));
    label->setBuddy(control);
    label->hide();
}

} // namespace kovasim
