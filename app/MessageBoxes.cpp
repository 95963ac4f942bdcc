#include "app/MessageBoxes.h"

#include "app/HeldKeys.h"
#include "core/MessageText.h"

#include <memory>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <utility>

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

// Gives a label the text interaction its message box's style gives every box's text (on most desktops,
// selecting it with the mouse) at the first press of a mouse button on it, before the label handles it.
class InteractionOnPress : public QObject
{
public:
    explicit InteractionOnPress(QLabel* label) : QObject(label) { label->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::ContextMenu)
            return false;
        auto* label = static_cast<QLabel*>(watched);
        label->removeEventFilter(this);
        label->setTextInteractionFlags(Qt::TextInteractionFlags(
            label->style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, label->window())));
        deleteLater();
        return false;
    }
};

// The box that tells a send's outcome. Its label shows the text as plain text: the text document Qt's box
// gives it, for selecting the text with the mouse, took most of the time from the outcome to the open box
// to make and lay out. The document comes when the mouse is first pressed on the text, which can then be
// selected and copied as in every other box. The outcome's texts are the program's own sentences, whose
// words all fit the box's width; plain text spaces its lines without the font's leading and the document
// with it: only where the font has no leading does the box keep its size, and only there is plain text used.
std::unique_ptr<ObservedMessageBox> makeOutcomeBox()
{
    auto box = makeBox(QMessageBox::NoIcon, okOnly);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label && QFontMetrics(label->font()).leading() == 0) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        new InteractionOnPress(label);
    }
    return box;
}

// The outcome's box made ahead while a send runs: building it when the outcome is known would keep the user
// waiting for it.
std::unique_ptr<ObservedMessageBox>& preparedOutcomeBox()
{
    static std::unique_ptr<ObservedMessageBox> prepared;
    return prepared;
}

// Returns the index of the button clicked.
int runBox(const std::unique_ptr<ObservedMessageBox>& made, const QString& text,
           const QString& details = QString())
{
    ObservedMessageBox& box = *made;
    // Its text, size, wrapping and place are set as it shows, made ahead or not.
    box.setText(displayText(text));
    if (!details.isEmpty())
        box.setDetailedText(details);
    const bool question = box.answers.size() > 1;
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

void showMessage(const QString& text, const QString& details)
{
    runBox(makeBox(QMessageBox::NoIcon, okOnly), text, details);
}

void prepareOutcomeBox()
{
    if (preparedOutcomeBox())
        return;
    preparedOutcomeBox() = makeOutcomeBox();
    // Styled now rather than as it shows; it still has no window, which only its showing makes.
    preparedOutcomeBox()->ensurePolished();
}

void showOutcome(const QString& text)
{
    runBox(preparedOutcomeBox() ? std::exchange(preparedOutcomeBox(), nullptr) : makeOutcomeBox(), text);
}

void showDefaultError(const QString& message)
{
    runBox(makeBox(QMessageBox::Critical, okOnly), withFullStop(message));
}

bool askQuestion(const QString& text)
{
    // Alt+J and Alt+N answer it, as a German user expects.
    return runBox(makeBox(QMessageBox::NoIcon, {QStringLiteral("&Ja"), QStringLiteral("&Nein")}), text) == 0;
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
