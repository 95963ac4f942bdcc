#include "app/MessageBoxes.h"

#include "core/Display.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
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
            return QStringLiteral("Details einblenden …");
        if (qstrcmp(sourceText, "Hide Details...") == 0)
            return QStringLiteral("Details ausblenden …");
        return {};
    }
};

void runBox(QMessageBox::Icon icon, const QString& text, const QString& details = QString())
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

void showMessage(const QString& text, const QString& details)
{
    runBox(QMessageBox::NoIcon, text, details);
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
