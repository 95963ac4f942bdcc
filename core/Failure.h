#pragma once

#include <QString>
#include <stdexcept>

namespace kovasim {

// A failure that no handler deals with itself; the error barrier shows its text in the default error box.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace kovasim
