#pragma once

// Bytes and whole files in tests: literals that hold NUL bytes, and files whose absence must show in a
// comparison.

#include <QByteArray>
#include <QFile>
#include <QString>

// The bytes of a literal that holds NUL bytes, without the terminating one.
template <qsizetype N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

inline QByteArray fileContent(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

inline bool putFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
