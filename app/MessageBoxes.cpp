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

void runBox(QMessageBox::Icon icon, const QString& text)
{
    ObservedMessageBox box;
    box.setWindowTitle(programTitle());
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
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
    runBox(QMessageBox::NoIcon, text);
}

void showDefaultError(const QString& message)
{
    runBox(QMessageBox::Critical, withFullStop(message));
}

BoxNotifier* BoxNotifier::instance()
{
    static BoxNotifier notifier;
    return &notifier;
}

} // namespace kovasim
