#pragma once

#include <cstdio>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

namespace kovasim {

// Standard output or standard error as a device that takes UTF-8 text. A pipe or a file gets the bytes
// as they are, which is what scripts read. A Windows console is given the text as wide characters
// instead: it would show UTF-8 bytes in its own code page ("RÃ¼ckgabewert"), and setting its code page
// would change it for the rest of the user's console session.
class ConsoleOutput : public QIODevice
{
public:
    explicit ConsoleOutput(FILE* stream);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QFile m_file;
#ifdef Q_OS_WIN
    void* m_console = nullptr; // the console's handle, when the stream is one
    QStringDecoder m_decoder{QStringDecoder::Utf8};
#endif
};

} // namespace kovasim
