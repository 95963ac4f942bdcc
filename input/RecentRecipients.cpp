/*
 * Joins a prefix and a number into one text entry, splits it again, and updates a list of such
 * entries, holding no state, so a caller must keep the returned list.
 */
#include "input/RecentRecipients.h"

namespace kovasim {

QString recipientEntry(const QString& prefix, const QString& number)
{
    return prefix + QLatin1Char(' ') + number;
}

bool isSameRecipient(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

int findRecipient(const QStringList& entries, const QString& entry)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (isSameRecipient(entries.at(i), entry))
            return i;
    }
    return -1;
}

QStringList rememberedRecipients(QStringList entries, const QString& entry)
{
    if (findRecipient(entries, entry) >= 0)
        return entries;
    entries.prepend(entry);
    // A loop, so a list that arrives over the limit is also cut down to it.
    while (entries.size() > maxRecentRecipients)
        entries.removeLast();
    return entries;
}

RecipientFields splitRecipient(const QString& entry)
{
    const qsizetype blank = entry.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return {QString(), entry};
    // Any further blanks stay in the number.
    return {entry.left(blank), entry.mid(blank + 1)};
}

} // namespace kovasim
