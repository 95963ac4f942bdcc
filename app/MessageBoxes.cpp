#include "app/MessageBoxes.h"

#include "core/Display.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace kovasim {

namespace {
QString& storedProgramTitle()
{
    static QString title;
    return title;
}

class ObservedMessageBox : public QMessageBox
{
protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        // Queued, so a listener that closes the box does it inside the box's own event loop.
        QTimer::singleShot(0, this, [this] { emit BoxNotifier::instance()->boxShown(this); });
    }
};

// The buttons in their order; the last one is the default and the cancel button. Returns the one clicked.
int runBox(QMessageBox::Icon icon, const QString& text, const QStringList& buttons)
{
    ObservedMessageBox box;
    box.setWindowTitle(programTitle());
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(text));
    QList<QPushButton*> added;
    for (const QString& caption : buttons)
        added << box.addButton(caption, added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.setDefaultButton(added.constLast());
    box.setEscapeButton(added.constLast());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    emit BoxNotifier::instance()->boxClosed();
    return int(added.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}
} // namespace

QString programTitleFromPath(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName();
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

void setProgramTitle(const QString& title)
{
    storedProgramTitle() = title;
}

QString programTitle()
{
    return storedProgramTitle();
}

void showMessage(const QString& text)
{
    runBox(QMessageBox::NoIcon, text, {QStringLiteral("OK")});
}

void showDefaultError(const QString& message)
{
    runBox(QMessageBox::Critical, withFullStop(message), {QStringLiteral("OK")});
}

bool askQuestion(const QString& text)
{
    return runBox(QMessageBox::NoIcon, text, {QStringLiteral("Ja"), QStringLiteral("Nein")}) == 0;
}

BoxNotifier* BoxNotifier::instance()
{
    static BoxNotifier notifier;
    return &notifier;
}

} // namespace kovasim
