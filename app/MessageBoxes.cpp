#include "app/MessageBoxes.h"

#include "app/HeldKeys.h"
#include "core/MessageText.h"

#include <memory>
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
public:
    QList<QPushButton*> answers; // the buttons in their order

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        // Queued, so a listener that closes the box does it inside the box's own event loop.
        QTimer::singleShot(0, this, [this] { emit BoxNotifier::instance()->boxShown(this); });
    }
};

// A box with everything but its text: the program title, the icon, the buttons in their order (the last
// one the default and the cancel button), a dialog with a fixed frame and its buttons centred below the
// text, on every platform (a box without a parent would otherwise get the minimise and maximise buttons of a
// main window, and its buttons the edge the desktop's style gives them). It has no window of its own until
// it shows, so no screen reader meets it before.
std::unique_ptr<ObservedMessageBox> makeBox(QMessageBox::Icon icon, const QStringList& buttons)
{
    auto box = std::make_unique<ObservedMessageBox>();
    box->setWindowTitle(programTitle());
    box->setIcon(icon);
    box->setTextFormat(Qt::PlainText);
    for (const QString& caption : buttons)
        box->answers << box->addButton(caption, box->answers.isEmpty() ? QMessageBox::AcceptRole
                                                                       : QMessageBox::RejectRole);
    box->setDefaultButton(box->answers.constLast());
    box->setEscapeButton(box->answers.constLast());
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (auto* buttonRow = box->findChild<QDialogButtonBox*>())
        buttonRow->setCenterButtons(true);
    return box;
}

const QStringList okOnly{QStringLiteral("OK")};

// The message box made ahead while a send runs, for the outcome: building it when the outcome is known
// would keep the user waiting for it.
std::unique_ptr<ObservedMessageBox>& preparedMessageBox()
{
    static std::unique_ptr<ObservedMessageBox> prepared;
    return prepared;
}

// Returns the index of the button clicked.
int runBox(QMessageBox::Icon icon, const QString& text, const QStringList& buttons,
           const QString& details = QString())
{
    const bool prepared =
        icon == QMessageBox::NoIcon && buttons == okOnly && details.isEmpty() && preparedMessageBox();
    const std::unique_ptr<ObservedMessageBox> made =
        prepared ? std::move(preparedMessageBox()) : makeBox(icon, buttons);
    ObservedMessageBox& box = *made;
    // Its text, size, wrapping and place are set as it shows, prepared or not.
    box.setText(displayText(text));
    if (!details.isEmpty())
        box.setDetailedText(details);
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
    return int(box.answers.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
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

void prepareMessageBox()
{
    if (preparedMessageBox())
        return;
    preparedMessageBox() = makeBox(QMessageBox::NoIcon, okOnly);
    // Styled now rather than as it shows; it still has no window, which only its showing makes.
    preparedMessageBox()->ensurePolished();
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
