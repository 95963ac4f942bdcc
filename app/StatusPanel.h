#pragma once

#include <QRect>
#include <QString>

class QFont;
class QLabel;
class QWidget;

namespace kovasim {

// The free place under "Text:". While the user writes, the counter: the message's length as the gateway
// counts it against its limit ("23/155"), and how many characters would arrive as "?". While a send runs
// or the window saves, the status instead: which step runs, and a note such as the window closing after
// the send. Every status is one word on one line, at any scale: the place is too narrow for more in a
// readable size, and the busy cursor tells that it runs.
class StatusPanel
{
public:
    StatusPanel(QWidget* parent, const QRect& area);

    QLabel* statusLabel() const { return m_status; }
    QLabel* counterLabel() const { return m_counter; }

    // The counter for this message, shown whenever no status is.
    void countMessage(const QString& message);
    // A status (empty: none, the counter shows again) and a note below it.
    void showStatus(const QString& status);
    // The detail is the tool tip and what a screen reader reads beside the note.
    void showNote(const QString& note, const QString& detail = QString());

    // The statuses the window shows; the font is fitted to the longest of them. Notes wrap at blanks.
    static QStringList statusTexts();

private:
    void update();

    QLabel* m_status;
    QLabel* m_counter;
    QString m_statusText;
    QString m_note;
};

// While the options save runs (the credential store may take its time).
QString savingStatus();

// The largest size, up to the font's own, at which each text fits the width on one line.
QFont fittedFont(QFont font, const QStringList& texts, int width);

} // namespace kovasim
