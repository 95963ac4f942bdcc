/*
 * Shows a send's status and the message counter in turn at one place, using two labels with the
 * same geometry. Each change of status or note is stored and goes through update(), which shows
 * the status label if either text is there and the counter otherwise. countMessage() refills the
 * counter even while it is hidden, so it is current as soon as the status goes.
 */
#include "app/StatusPanel.h"

#include "app/Colours.h"
#include "session/Message.h"

#include <QFontMetrics>
#include <QLabel>

namespace kovasim {

namespace {
const QString statusDescription = QStringLiteral("Fortschritt des Sendens");

// What a screen reader hears of the counter changes only when the text crosses the limit: announced once
// then, not at every key. The figures are its description, read when asked for.
QString spokenLimit(bool over)
{
    return over ? QStringLiteral("Text länger als %1 Zeichen").arg(gatewayMessageLimit)
                : QStringLiteral("Text höchstens %1 Zeichen lang").arg(gatewayMessageLimit);
}

QString counterDescription(int length, int unsupported)
{
    QString description = QStringLiteral("%1 Zeichen von höchstens %2, wie das Gateway sie zählt (jeder "
                                         "Zeilenumbruch zählt als ein Zeichen).")
                              .arg(length)
                              .arg(gatewayMessageLimit);
    // A text of exactly the limit gets no warning; one character more does.
    if (length > gatewayMessageLimit)
        description += QStringLiteral(" Das Gateway kann einen längeren Text kürzen oder die SMS ablehnen.");
    if (unsupported > 0)
        description += unsupported == 1
                           ? QStringLiteral(" Ein Zeichen kommt als „?“ an; es ist im Text markiert.")
                           : QStringLiteral(" %1 Zeichen kommen als „?“ an; sie sind im Text markiert.")
                                 .arg(unsupported);
    return description;
}

QString marked(const QString& text, const QPalette& palette)
{
    // One arg() call fills both places in a single pass, so a "%1" inside the text would stay as
    // it is.
    return QStringLiteral("<span style=\"color:%1\">%2</span>")
        .arg(errorColour(palette).name(), text.toHtmlEscaped());
}
} // namespace

QString savingStatus()
{
    return QStringLiteral("Sichern");
}

QString closesAfterSendNote()
{
    return QStringLiteral("Schließt danach");
}

QString fileLockedNote()
{
    return QStringLiteral("Datei gesperrt");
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
    // Plain text shows markup characters in a status as they are and keeps "\n" as a line break;
    // the counter needs rich text for its colour.
    m_status->setTextFormat(Qt::PlainText);
    m_counter->setTextFormat(Qt::RichText);
    m_status->setAccessibleDescription(statusDescription);
    // Set here because countMessage() changes the name only when the limit is crossed, and the
    // empty text below does not cross it.
    m_counter->setAccessibleName(spokenLimit(false));
    countMessage(QString());
}

void StatusPanel::countMessage(const QString& message)
{
    const int length = messageLength(message);
    const int unsupported = int(unsupportedCharacters(message).size());
    const bool over = length > gatewayMessageLimit;
    // A count too wide for the place goes on two lines rather than against the message field.
    QString count = QStringLiteral("%1/%2").arg(length).arg(gatewayMessageLimit);
    // The break goes before the slash: with a limit of 155, a "1200/155" that is too wide becomes
    // "1200" above "/155".
    if (QFontMetrics(m_counter->font()).horizontalAdvance(count) > m_counter->width())
        count.replace(QLatin1Char('/'), QStringLiteral("\n/"));
    const QPalette& palette = m_counter->palette();
    QStringList lines;
    // Rich text would show "\n" as a blank, so each line is escaped or coloured by itself and the
    // lines are then joined with <br>.
    for (const QString& line : count.split(QLatin1Char('\n')))
        lines << (over ? marked(line, palette) : line.toHtmlEscaped());
    if (unsupported > 0)
        lines << marked(QStringLiteral("%1 × ?").arg(unsupported), palette);
    m_counter->setText(lines.join(QStringLiteral("<br>")));
    m_counter->setAccessibleDescription(counterDescription(length, unsupported));
    if (over != m_overLimit) {
        m_overLimit = over;
        m_counter->setAccessibleName(spokenLimit(over));
    }
}

// The note stays when the status is emptied, so the counter returns only once both are empty.
void StatusPanel::showStatus(const QString& status)
{
    m_statusText = status;
    update();
}

void StatusPanel::showNote(const QString& note, const QString& detail)
{
    m_note = note;
    // Without a detail the general description comes back, so a screen reader does not read the
    // detail of an earlier note.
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
