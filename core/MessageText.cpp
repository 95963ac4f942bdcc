/*
 * Shapes message texts and time limits for the user to read.
 */
#include "core/MessageText.h"

namespace kovasim {

QString withFullStop(const QString& message)
{
    // "!" and ")" sort below "." and gain nothing; an empty message stays empty.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString displayText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString secondsText(int milliseconds)
{
    // Adding 999 rounds up: 1500 gives 2499 / 1000 = 2, while 0 gives 0 and is raised to 1.
    const int seconds = qMax(1, (milliseconds + 999) / 1000);
    return QStringLiteral("%1 %2").arg(seconds).arg(seconds == 1 ? QStringLiteral("Sekunde")
                                                                 : QStringLiteral("Sekunden"));
}

} // namespace kovasim
