#include "app/StatusPanel.h"

#include "app/Colours.h"
#include "session/Message.h"
#include "session/SendSession.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

namespace kovasim {

namespace {
const QString statusDescription = QStringLiteral("Fortschritt des Sendens");
// Below this a text would be unreadable; it is clipped instead.
constexpr int minimumPixels = 8;

QString counterToolTip(int length, int unsupported)
{
    QString tip = QStringLiteral("Länge der Nachricht, wie das Gateway sie zählt (jeder Zeilenumbruch "
                                 "zählt ein Zeichen), von %1 Zeichen.")
                      .arg(gatewayMessageLimit);
    if (length > gatewayMessageLimit)
        tip += QStringLiteral("\nDas Gateway kann längere Nachrichten kürzen oder ablehnen.");
    if (unsupported > 0)
        tip += QStringLiteral("\n%1 Zeichen gibt es im Zeichensatz des Gateways nicht; sie kämen als „?“ "
                              "an. Sie sind im Text markiert.")
                   .arg(unsupported);
    return tip;
}

QString marked(const QString& text, const QPalette& palette)
{
    return QStringLiteral("<b style=\"color:%1\">%2</b>")
        .arg(errorColour(palette).name(), text.toHtmlEscaped());
}
} // namespace

QFont fittedFont(QFont font, const QStringList& texts, int width)
{
    for (int size = font.pixelSize(); size > minimumPixels; --size) {
        font.setPixelSize(size);
        const QFontMetrics metrics(font);
        if (std::all_of(texts.cbegin(), texts.cend(),
                        [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; }))
            return font;
    }
    font.setPixelSize(minimumPixels);
    return font;
}

QStringList StatusPanel::statusTexts()
{
    QStringList texts;
    for (const qint32 step : {SendSession::LoginSent, SendSession::ConfirmSent, SendSession::SmsSent})
        texts << stepName(step);
    return texts << savingStatus();
}

QString savingStatus()
{
    return QStringLiteral("Speichern");
}

StatusPanel::StatusPanel(QWidget* parent, const QRect& area)
    : m_status(new QLabel(parent)), m_counter(new QLabel(parent))
{
    m_status->setObjectName(QStringLiteral("Status"));
    m_counter->setObjectName(QStringLiteral("Counter"));
    for (QLabel* label : {m_status, m_counter}) {
        label->setGeometry(area);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
    }
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(fittedFont(parent->font(), statusTexts(), area.width()));
    m_counter->setTextFormat(Qt::RichText);
    m_status->setAccessibleDescription(statusDescription);
    countMessage(QString());
}

void StatusPanel::countMessage(const QString& message)
{
    const int length = messageLength(message);
    const int unsupported = int(unsupportedCharacters(message).size());
    const QString count = QStringLiteral("%1/%2").arg(length).arg(gatewayMessageLimit);
    const QString questionMarks = QStringLiteral("%1 × ?").arg(unsupported);
    const QPalette& palette = m_counter->palette();
    QStringList lines{length > gatewayMessageLimit ? marked(count, palette) : count.toHtmlEscaped()};
    if (unsupported > 0)
        lines << marked(questionMarks, palette);
    m_counter->setFont(
        fittedFont(m_counter->parentWidget()->font(), {count, questionMarks}, m_counter->width()));
    m_counter->setText(lines.join(QStringLiteral("<br>")));
    m_counter->setToolTip(counterToolTip(length, unsupported));
    QString spoken = QStringLiteral("%1 von %2 Zeichen").arg(length).arg(gatewayMessageLimit);
    if (unsupported > 0)
        spoken += QStringLiteral(", %1 kämen als Fragezeichen an").arg(unsupported);
    m_counter->setAccessibleName(spoken);
}

void StatusPanel::showStatus(const QString& status)
{
    m_statusText = status;
    update();
}

void StatusPanel::showNote(const QString& note, const QString& detail)
{
    m_note = note;
    m_status->setToolTip(detail);
    m_status->setAccessibleDescription(detail.isEmpty() ? statusDescription : detail);
    update();
}

void StatusPanel::update()
{
    QStringList lines;
    for (const QString& line : {m_statusText, m_note}) {
        if (!line.isEmpty())
            lines << line;
    }
    m_status->setText(lines.join(QLatin1Char('\n')));
    m_status->setVisible(!lines.isEmpty());
    m_counter->setVisible(lines.isEmpty());
}

} // namespace kovasim
