#include "core/Barrier.h"

#include "core/Failure.h"

#include <QDebug>

namespace kovasim {

namespace {
FailureReporter& reporter()
{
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

void reportCurrentException()
{
    try {
        throw;
    } catch (const Failure& failure) {
        reportFailure(failure.message());
    } catch (const std::exception& failure) {
        reportFailure(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        reportFailure(QStringLiteral("Unknown failure"));
    }
}

} // namespace kovasim
