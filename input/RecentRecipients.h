#pragma once

#include "core/RecentRecipientsLimit.h"

#include <QString>
#include <QStringList>

namespace kovasim {

// The entry of a recipient: the prefix, one blank, the number.
QString recipientEntry(const QString& prefix, const QString& number);

// Whole text, letter case ignored, nothing trimmed.
bool isSameRecipient(const QString& a, const QString& b);
int findRecipient(const QStringList& entries, const QString& entry);

// The list after a successful send to the recipient of entry: an entry the list holds already (letter
// case ignored) changes nothing; a new one goes to the top, and a full list drops its bottom entry.
QStringList rememberedRecipients(QStringList entries, const QString& entry);

struct RecipientFields
{
    QString prefix;
    QString number;
};

// Splits at the first blank: no blank, or a leading one, gives an empty prefix.
RecipientFields splitRecipient(const QString& entry);

} // namespace kovasim
