/*
 * Passes failure messages to one process-wide reporter, which logs a Qt warning until another is
 * set.
 */
#include "core/Barrier.h"

#include <exception>
#include <QDebug>

namespace kovasim {

namespace {
FailureReporter& reporter()
{
    // Built on first use, so even static initialisers can report.
    static FailureReporter instance = [](const QString& message) { qWarning().noquote() << message; };
    return instance;
}
} // namespace

void setFailureReporter(FailureReporter newReporter)
{
    reporter() = std::move(newReporter);
}

void reportFailure(const QString& message)
{
    reporter()(message);
}

QString currentExceptionMessage()
{
    try {
        // Rethrows the current exception to find its type; with none in flight, this calls
        // std::terminate.
        throw;
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

void reportCurrentException()
{
    reportFailure(currentExceptionMessage());
}

} // namespace kovasim
