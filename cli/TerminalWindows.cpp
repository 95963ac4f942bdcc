// The console on Windows: the hidden read turns the console's echo off for one line and on again after it,
// also when Ctrl+C ends the program meanwhile.
#include "cli/Terminal.h"

#include <string>

#include <windows.h>

namespace kovasim {

namespace {

HANDLE handleOf(StandardStream stream)
{
    return GetStdHandle(stream == StandardStream::Input ? STD_INPUT_HANDLE : STD_ERROR_HANDLE);
}

// The input mode to restore; read by the control handler, which runs on a thread of its own.
HANDLE hiddenInput = INVALID_HANDLE_VALUE;
DWORD modeBeforeHiding = 0;

BOOL WINAPI restoreEchoOnBreak(DWORD)
{
    SetConsoleMode(hiddenInput, modeBeforeHiding);
    return FALSE; // the default handler ends the program as usual
}

void writeToConsole(const std::wstring& text)
{
    DWORD written = 0;
    WriteConsoleW(handleOf(StandardStream::Error), text.c_str(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
}

} // namespace

bool isTerminal(StandardStream stream)
{
    DWORD mode = 0;
    return GetConsoleMode(handleOf(stream), &mode) != 0;
}

BoundedLine readHiddenLine(const QString& prompt, qsizetype limitBytes)
{
    hiddenInput = handleOf(StandardStream::Input);
    if (!GetConsoleMode(hiddenInput, &modeBeforeHiding))
        return {};
    writeToConsole(prompt.toStdWString());
    SetConsoleCtrlHandler(restoreEchoOnBreak, TRUE);
    SetConsoleMode(hiddenInput,
                   (modeBeforeHiding | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);

    // Each character is at least one byte in UTF-8: past limitBytes characters the line is too long, and
    // the rest of it is read and dropped.
    std::wstring line;
    bool tooLong = false;
    bool ended = false;
    bool failed = false;
    while (!ended) {
        wchar_t chunk[256];
        DWORD count = 0;
        if (!ReadConsoleW(hiddenInput, chunk, 256, &count, nullptr) || count == 0) {
            failed = line.empty();
            break;
        }
        for (DWORD i = 0; i < count && !ended; ++i) {
            if (chunk[i] == L'\n')
                ended = true;
            else if (chunk[i] != L'\r' && !tooLong)
                line.push_back(chunk[i]);
            tooLong = tooLong || line.size() > static_cast<size_t>(limitBytes);
        }
    }

    SetConsoleMode(hiddenInput, modeBeforeHiding);
    SetConsoleCtrlHandler(restoreEchoOnBreak, FALSE);
    writeToConsole(L"\r\n");
    if (failed)
        return {};
    // Ctrl+Z alone is the end of input: no password.
    if (line == L"\x1a")
        line.clear();
    const QString text = QString::fromStdWString(line);
    if (tooLong || text.toUtf8().size() > limitBytes)
        return {BoundedLine::Outcome::TooLong, {}};
    return {BoundedLine::Outcome::Read, text};
}

QString endOfInputKeys()
{
    return QStringLiteral("Strg+Z und Eingabetaste");
}

} // namespace kovasim
