#pragma once

#include <functional>
#include <QString>

namespace kovasim {

// The one place where a failure that escapes a handler is caught. Every handler runs through guarded(),
// so no exception crosses Qt's event loop; the reporter (the default error box in the program) shows it.
using FailureReporter = std::function<void(const QString& message)>;

void setFailureReporter(FailureReporter reporter);
void reportFailure(const QString& message);
// The message of the exception being handled; call only inside a catch block.
QString currentExceptionMessage();
// Reports the exception being handled; call only inside a catch block.
void reportCurrentException();

template <typename Handler> void guarded(Handler&& handler)
{
    try {
        handler();
    } catch (...) {
        reportCurrentException();
    }
}

} // namespace kovasim
