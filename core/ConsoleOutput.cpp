#include "core/ConsoleOutput.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace kovasim {

ConsoleOutput::ConsoleOutput(FILE* stream)
{
    m_file.open(stream, QIODevice::WriteOnly | QIODevice::Unbuffered);
#ifdef Q_OS_WIN
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // Only a console has a console mode; a pipe or a file has none.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
        m_console = handle;
#endif
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleOutput::readData(char*, qint64)
{
    return -1;
}

qint64 ConsoleOutput::writeData(const char* data, qint64 size)
{
#ifdef Q_OS_WIN
    if (m_console) {
        // Stateful: a character cut between two writes comes out whole with the second.
        const QString text = m_decoder.decode(QByteArrayView(data, size));
        const auto* characters = reinterpret_cast<const wchar_t*>(text.utf16());
        qsizetype left = text.size();
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(m_console, characters, DWORD(left), &written, nullptr) || written == 0)
                return -1;
            characters += written;
            left -= written;
        }
        return size;
    }
#endif
    // Flushed at once: what the program says must be out before it goes on (a save may wait), and a
    // write that did not reach its file (a full disk) is a failure, not a success.
    const qint64 written = m_file.write(data, size);
    return written == size && m_file.flush() ? written : -1;
}

} // namespace kovasim
