#include "app/MessageBoxes.h"

#include "app/HeldKeys.h"
#include "core/MessageText.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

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

// The button that opens a box's details says so in German; Qt brings no translation of its own here.
class DetailsButtonText : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QMessageBox") != 0)
            return {};
        if (qstrcmp(sourceText, "Show Details...") == 0)
            return QStringLiteral("Details einblenden");
        if (qstrcmp(sourceText, "Hide Details...") == 0)
            return QStringLiteral("Details ausblenden");
        return {};
    }
};

// The buttons in their order; the last one is the default and the cancel button. Returns the one clicked.
int runBox(QMessageBox::Icon icon, const QString& text, const QStringList& buttons,
           const QString& details = QString())
{
    static const bool detailsButtonInGerman = QCoreApplication::installTranslator(new DetailsButtonText);
    Q_UNUSED(detailsButtonInGerman);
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
