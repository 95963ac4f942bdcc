// Hand-written rather than QSettings: QSettings rewrites the whole file on every sync, reorders sections
// and keys, quotes and escapes values and drops comments. Options.ini is a file users edit and other
// tools may share, so a write here changes one line and leaves every other byte where it was.
#include "settings/IniFile.h"

#include "core/Failure.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QVector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kovasim {

namespace {

// One line of the text: [begin, contentEnd) is the line without its line end, [contentEnd, end) the
// line end itself ("\r\n", "\n" or nothing on an unterminated last line).
struct Line
{
    qsizetype begin;
    qsizetype contentEnd;
    qsizetype end;
};

// A file saved as UTF-8 by an editor may start with a byte order mark; it stays in the file, but it is
// not part of the first line, which would otherwise hide the first section.
constexpr QByteArrayView utf8ByteOrderMark("\xEF\xBB\xBF");

QVector<Line> splitLines(const QByteArray& text)
{
    QVector<Line> lines;
    qsizetype begin = text.startsWith(utf8ByteOrderMark) ? utf8ByteOrderMark.size() : 0;
    while (begin < text.size()) {
        const qsizetype newline = text.indexOf('\n', begin);
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        qsizetype contentEnd = newline < 0 ? text.size() : newline;
        // A CR before the LF, or at the very end of the text, belongs to the line end: a later write
        // that adds a line after the last one must not turn that CR into part of the value.
        if (contentEnd > begin && text.at(contentEnd - 1) == '\r')
            --contentEnd;
        lines.append({begin, contentEnd, end});
        begin = end;
    }
    return lines;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The original platform folds case for names; only ASCII is folded here so the match does not depend
// on a locale.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    a = trimmedBlanks(a);
    b = trimmedBlanks(b);
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a.at(i)) != asciiLower(b.at(i)))
            return false;
    }
    return true;
}

// What one line of INI text is, as far as the lookup is concerned.
struct ParsedLine
{
    enum class Kind { Blank, Comment, Section, Entry } kind;
    QByteArrayView name;  // section name, or key of an entry
    QByteArrayView value; // value of an entry, blanks around it trimmed
};

ParsedLine parseLine(QByteArrayView content)
{
    const QByteArrayView trimmed = trimmedBlanks(content);
    if (trimmed.isEmpty())
        return {ParsedLine::Kind::Blank, {}, {}};
    if (trimmed.front() == ';')
        return {ParsedLine::Kind::Comment, {}, {}};
    if (trimmed.front() == '[') {
        const qsizetype close = trimmed.indexOf(']');
        if (close > 0)
            return {ParsedLine::Kind::Section, trimmedBlanks(trimmed.sliced(1, close - 1)), {}};
    }
    const qsizetype equals = trimmed.indexOf('=');
    if (equals < 0)
        return {ParsedLine::Kind::Entry, trimmed, {}};
    return {ParsedLine::Kind::Entry, trimmedBlanks(trimmed.first(equals)),
            trimmedBlanks(trimmed.sliced(equals + 1))};
}

// Where a section and a key sit in the text, as indexes into the line list.
struct Location
{
    qsizetype sectionLine = -1;   // the header of the first section of that name
    qsizetype lastEntryLine = -1; // the section's last entry line (the header when it has none)
    QVector<qsizetype> keyLines;  // every line of the key within that section, first one first
};

Location locate(const QByteArray& text, const QVector<Line>& lines, QByteArrayView section,
                QByteArrayView key)
{
    Location found;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines.at(i);
        const ParsedLine parsed =
            parseLine(QByteArrayView(text).sliced(line.begin, line.contentEnd - line.begin));
        if (parsed.kind == ParsedLine::Kind::Section) {
            if (found.sectionLine >= 0)
                break;
            if (sameName(parsed.name, section))
                found.sectionLine = found.lastEntryLine = i;
        } else if (parsed.kind == ParsedLine::Kind::Entry && found.sectionLine >= 0) {
            found.lastEntryLine = i;
            if (sameName(parsed.name, key))
                found.keyLines.append(i);
        }
    }
    return found;
}

QByteArrayView contentOf(const QByteArray& text, const Line& line)
{
    return QByteArrayView(text).sliced(line.begin, line.contentEnd - line.begin);
}

// New lines follow the file's own line ends; a file without any gets CRLF, as on the original platform.
QByteArray lineEndOf(const QByteArray& text)
{
    const qsizetype newline = text.indexOf('\n');
    if (newline > 0 && text.at(newline - 1) == '\r')
        return QByteArrayLiteral("\r\n");
    if (newline >= 0)
        return QByteArrayLiteral("\n");
    return QByteArrayLiteral("\r\n");
}

// A value holds one line: whatever follows a CR or LF would become lines of its own.
QByteArray singleLine(const QByteArray& value)
{
    qsizetype cut = value.size();
    for (const char breakChar : {'\r', '\n'}) {
        const qsizetype at = value.indexOf(breakChar);
        if (at >= 0 && at < cut)
            cut = at;
    }
    return value.left(cut);
}

QByteArray entry(QByteArrayView key, const QByteArray& value)
{
    return key.toByteArray() + '=' + value;
}

// The line keeps its key as spelled in the file and its spacing up to the value; its line end stays too.
QByteArray replacedValue(QByteArrayView content, const QByteArray& value)
{
    const qsizetype equals = content.indexOf('=');
    if (equals < 0)
        return entry(trimmedBlanks(content), value);
    qsizetype valueStart = equals + 1;
    if (!value.isEmpty()) {
        while (valueStart < content.size() && isBlank(content.at(valueStart)))
            ++valueStart;
    }
    return content.first(valueStart).toByteArray() + value;
}

// Inserts whole lines after the given line, giving that line a line end first when it is the
// unterminated last line.
QByteArray insertAfter(const QByteArray& text, const Line& line, const QByteArray& newLines,
                       const QByteArray& lineEnd)
{
    QByteArray result = text.left(line.end);
    const bool terminated = line.end > line.contentEnd && text.at(line.end - 1) == '\n';
    // A lone CR ending the text only needs its LF.
    if (!terminated)
        result += line.end > line.contentEnd ? QByteArrayLiteral("\n") : lineEnd;
    return result + newLines + text.mid(line.end);
}

QByteArray appendSection(const QByteArray& text, QByteArrayView section, QByteArrayView key,
                         const QByteArray& value, const QByteArray& lineEnd)
{
    QByteArray result = text;
    if (!result.isEmpty() && !result.endsWith('\n'))
        result += result.endsWith('\r') ? QByteArrayLiteral("\n") : lineEnd;
    return result + '[' + section.toByteArray() + ']' + lineEnd + entry(key, value) + lineEnd;
}

QString nativeAbsolutePath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace

QByteArray IniText::read(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                         const QByteArray& defaultValue)
{
    const QVector<Line> lines = splitLines(text);
    const Location found = locate(text, lines, section, key);
    if (found.keyLines.isEmpty())
        return defaultValue.left(maxValueLength);
    const ParsedLine parsed = parseLine(contentOf(text, lines.at(found.keyLines.first())));
    return parsed.value.first(qMin(parsed.value.size(), maxValueLength)).toByteArray();
}

QByteArray IniText::write(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                          const QByteArray& value)
{
    const QByteArray storedValue = singleLine(value);
    const QByteArray lineEnd = lineEndOf(text);
    const QVector<Line> lines = splitLines(text);
    const Location found = locate(text, lines, section, key);
    if (found.sectionLine < 0)
        return appendSection(text, trimmedBlanks(section), trimmedBlanks(key), storedValue, lineEnd);
    if (found.keyLines.isEmpty()) {
        const QByteArray newLine = entry(trimmedBlanks(key), storedValue) + lineEnd;
        return insertAfter(text, lines.at(found.lastEntryLine), newLine, lineEnd);
    }
    const Line& line = lines.at(found.keyLines.first());
    return text.left(line.begin) + replacedValue(contentOf(text, line), storedValue) +
           text.mid(line.contentEnd);
}

QByteArray IniText::remove(const QByteArray& text, const QByteArray& section, const QByteArray& key)
{
    const QVector<Line> lines = splitLines(text);
    const Location found = locate(text, lines, section, key);
    // Every copy of the key goes, so that no duplicate line steps in for the removed value.
    QByteArray result = text;
    for (auto it = found.keyLines.crbegin(); it != found.keyLines.crend(); ++it) {
        const Line& line = lines.at(*it);
        result.remove(line.begin, line.end - line.begin);
    }
    return result;
}

namespace {
IniFile::StepHook stepHook = nullptr;

void reach(IniFile::EditStep step)
{
    if (stepHook)
        stepHook(step);
}

// Options.ini is touched for a few milliseconds per save; a lock older than this is left over from a
// program that hangs, and one whose program has ended is stale at once (QLockFile checks the process).
constexpr int staleLockMs = 10000;
} // namespace

void IniFile::setStepHook(StepHook hook)
{
    stepHook = hook;
}

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

// Only a regular file is read, and the open itself must not block: a FIFO would wait for a writer for
// ever, a link to /dev/zero never ends. A missing file is whole and empty; anything else that is no
// regular file (a directory, a device, a dangling link) or cannot be read is not whole.
IniFile::Content IniFile::readContent() const
{
    const QFileInfo entry(m_path);
    if (!entry.exists() && !entry.isSymLink())
        return {{}, true};
    QFile file;
#ifdef Q_OS_UNIX
    const int descriptor = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status = {};
    if (descriptor < 0)
        return {{}, false};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return {{}, false};
    }
#else
    file.setFileName(m_path);
    if (!entry.isFile() || !file.open(QIODevice::ReadOnly))
        return {{}, false};
#endif
    QByteArray text = file.readAll();
    return {text, file.error() == QFileDevice::NoError};
}

QByteArray IniFile::load() const
{
    return readContent().text;
}

// The lock is held from before the read to after the replacement, so a second program's edit starts
// from this one's file. Where no lock file can be made (a directory the user may not write) the file is
// written in place anyway, and nothing could be locked there.
IniFile::EditResult IniFile::edit(const Change& change)
{
    reach(EditStep::Started);
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(staleLockMs);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        reach(EditStep::Busy);
        return EditResult::Busy;
    }
    reach(EditStep::Locked);
    // An edit must start from the whole file: one that exists but cannot be read would otherwise be
    // replaced by a file holding nothing but the new value.
    const Content content = readContent();
    if (!content.whole)
        throw Failure(writeFailureMessage());
    reach(EditStep::Read);
    const QByteArray changed = change(content.text);
    // Nothing changed: the file stays as it is, and a missing one is not made.
    if (changed != content.text)
        store(changed);
    lock.unlock();
    reach(EditStep::Unlocked);
    return EditResult::Done;
}

QString IniFile::writeFailureMessage() const
{
    return QStringLiteral("Unable to write to %1").arg(nativeAbsolutePath(m_path));
}

// The whole text goes to a temporary file beside the target, which then replaces it in one rename, so
// a crash or a full disk leaves either the old file or the new one, never a truncated one. The explicit
// flush matters: Qt 6.4's commit() ignores a failure of its own final flush and would rename a cut-off
// temporary over the file; a file left uncommitted is discarded by QSaveFile. The new file keeps the
// old one's permissions (QSaveFile would give it the default ones).
// Only where no temporary file may be made beside it (a directory the user may not write, holding a file
// the user may) is the file written in place: otherwise it could never be saved at all.
void IniFile::store(const QByteArray& text)
{
    // The "user" flags tell what this process may do; setting them would set the owner's bits.
    const QFileDevice::Permissions permissions =
        QFile::permissions(m_path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QSaveFile file(m_path);
    file.setDirectWriteFallback(true);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        reach(EditStep::TemporaryOpened);
        written = file.write(text) == text.size() && file.flush();
    }
    // Best effort: a file written in place has its permissions already, and may not be ours to change.
    if (written && permissions != QFileDevice::Permissions())
        file.setPermissions(permissions);
    if (written) {
        reach(EditStep::Written);
        written = file.commit();
    }
    if (!written)
        throw Failure(writeFailureMessage());
    reach(EditStep::Replaced);
}

} // namespace kovasim
