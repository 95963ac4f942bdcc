#pragma once

#include <QLineEdit>

namespace kovasim {

// A one-line field: a pasted or set text keeps only its first line, as single-line fields always have.
// QLineEdit alone keeps line breaks, which would reach the requests and the settings file.
class SingleLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SingleLineEdit(QWidget* parent = nullptr);

private:
    void keepFirstLine(const QString& text);
};

} // namespace kovasim
