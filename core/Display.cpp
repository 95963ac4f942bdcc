/*
 * Prepares message text for the screen.
 */
#include "core/Display.h"

namespace kovasim {

QString withFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString displayText(const QString& text)
{
    QString shown = text;
    // Pairs go before single characters: "\n\r\n\r" gives two breaks, but would give three if
    // "\r\n" were replaced first.
    shown.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

} // namespace kovasim
