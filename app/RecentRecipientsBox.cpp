#include "app/RecentRecipientsBox.h"

#include "input/RecentRecipients.h"

#include <QComboBox>

namespace kovasim {

QStringList RecentRecipientsBox::entries() const
{
    QStringList all;
    for (int i = 0; i < m_box->count(); ++i)
        all << m_box->itemText(i);
    return all;
}

void RecentRecipientsBox::append(const QString& entry)
{
    show(entries() << entry);
}

void RecentRecipientsBox::remember(const QString& entry)
{
    show(rememberedRecipients(entries(), entry));
}

// QComboBox chooses an entry by itself when the first one arrives or the chosen one goes; only the user
// chooses one here.
void RecentRecipientsBox::show(const QStringList& entries)
{
    const QStringList before = this->entries();
    if (entries == before)
        return;
    const QString chosen = m_box->currentIndex() >= 0 ? m_box->currentText() : QString();
    const bool anyChosen = m_box->currentIndex() >= 0;
    m_box->clear();
    m_box->addItems(entries);
    m_box->setCurrentIndex(anyChosen ? int(entries.indexOf(chosen)) : -1);
}

} // namespace kovasim
