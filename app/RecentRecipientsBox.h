#pragma once

#include <QStringList>

class QComboBox;

namespace kovasim {

// The recent recipients list on screen. Its entries follow the one list rule, rememberedRecipients();
// only the user chooses an entry, and the chosen one stays chosen while it stays in the list.
class RecentRecipientsBox
{
public:
    explicit RecentRecipientsBox(QComboBox* box) : m_box(box) {}

    QStringList entries() const;
    // The options load: an entry at the end, as the settings file lists it.
    void append(const QString& entry);
    // After a successful send to this recipient.
    void remember(const QString& entry);

private:
    void show(const QStringList& entries);

    QComboBox* m_box;
};

} // namespace kovasim
