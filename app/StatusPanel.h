#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace kovasim {

// The free place under "Text:", 50 pixels wide, in the window's own font. While the user writes, the
// counter: the message's length as the gateway counts it against its limit ("23/155"), and how many
// characters would arrive as "?". While a send runs or the window saves, the status instead: which step
// runs, and below it a note such as the window closing after the send. Every word fits the place's width
// at any scale, and a note takes two lines at most. The place shows no tool tip: what a tool tip would
// add (why the counter is red, which program holds the file) is its accessible description.
class StatusPanel
{
public:
    StatusPanel(QWidget* parent, const QRect& area);

    QLabel* statusLabel() const { return m_status; }
    QLabel* counterLabel() const { return m_counter; }

    // The counter for this (composed) message, shown whenever no status is.
    void countMessage(const QString& message);
    // A status (empty: none, the counter shows again) and a note below it.
    void showStatus(const QString& status);
    // The detail is what a screen reader reads beside the note.
    void showNote(const QString& note, const QString& detail = QString());

private:
    void update();

    QLabel* m_status;
    QLabel* m_counter;
    QString m_statusText;
    QString m_note;
    bool m_overLimit = false;
};

// While the options save runs (the credential store may take its time).
QString savingStatus();
// While the close waits for the send to end.
QString closesAfterSendNote();
// While another program holds Options.ini.
QString fileLockedNote();

} // namespace kovasim
