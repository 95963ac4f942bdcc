#include "app/MessageBoxes.h"

#include "app/HeldKeys.h"
#include "core/MessageText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace kovasim {

namespace {
QString& storedProgramTitle()
{
    static QString title;
    return title;
}

// The questions open now, the innermost last.
QList<QPointer<QMessageBox>>& openQuestions()
{
    static QList<QPointer<QMessageBox>> questions;
    return questions;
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
int runBox(QMessageBox::Icon icon, const QString& text, const QStringList& buttons,
           const QString& details = QString())
{
    ObservedMessageBox box;
    box.setWindowTitle(programTitle());
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(text));
    if (!details.isEmpty())
        box.setDetailedText(details);
    QList<QPushButton*> added;
    for (const QString& caption : buttons)
        added << box.addButton(caption, added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.setDefaultButton(added.constLast());
    box.setEscapeButton(added.constLast());
    box.setWindowModality(Qt::ApplicationModal);
    // A dialog with a fixed frame, its buttons centred below the text, on every platform: a box without a
    // parent would otherwise get the minimise and maximise buttons of a main window where no hint says
    // which ones it has, and the buttons the right edge that the desktop's style gives them.
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (auto* buttonRow = box.findChild<QDialogButtonBox*>())
        buttonRow->setCenterButtons(true);
    const bool question = buttons.size() > 1;
    if (question)
        openQuestions().append(&box);
    // A key still held from before the box came must not close it the moment it shows, or its message goes
    // unseen; a fresh press closes it as ever, and so do its close button and Alt+F4. The key that closed
    // it, held on, presses nothing behind it.
    HeldKeys::instance()->holdDownKeys();
    box.exec();
    HeldKeys::instance()->holdDownKeys();
    if (question)
        openQuestions().removeAll(&box);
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

void showMessage(const QString& text, const QString& details)
{
    runBox(QMessageBox::NoIcon, text, {QStringLiteral("OK")}, details);
}

void showDefaultError(const QString& message)
{
    runBox(QMessageBox::Critical, withFullStop(message), {QStringLiteral("OK")});
}

bool askQuestion(const QString& text)
{
    // Alt+J and Alt+N answer it, as a German user expects.
    return runBox(QMessageBox::NoIcon, text, {QStringLiteral("&Ja"), QStringLiteral("&Nein")}) == 0;
}

void dismissOpenQuestion()
{
    if (!openQuestions().isEmpty() && openQuestions().constLast())
        openQuestions().constLast()->reject();
}

BoxNotifier* BoxNotifier::instance()
{
    static BoxNotifier notifier;
    return &notifier;
}

} // namespace kovasim
