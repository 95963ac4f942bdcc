// Hand-written rather than QSettings: QSettings rewrites the whole file on every sync, reorders sections
// and keys, quotes and escapes values and drops comments. Options.ini is a file users edit and other
// tools may share, so a write here changes one line and leaves every other byte where it was.
#include "settings/IniFile.h"

#include "core/RegularFile.h"
#include "core/Windows1252.h"
#include "settings/IniFileTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QVector>

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include "settings/FileAttributes.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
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
testing::EditStepHook stepHook = nullptr;

void reach(testing::EditStep step)
{
    if (stepHook)
        stepHook(step);
}

bool isMissing(const QString& path)
{
    const QFileInfo entry(path);
    return !entry.exists() && !entry.isSymLink();
}

// QLockFile opens a lock file that is there to read who holds it: a pipe in its place would block that
// open for ever, and a directory or a socket could never be taken. Only a regular file is a lock.
bool isLockFileOrMissing(const QString& path)
{
    const QFileInfo entry(path);
    return isMissing(path) || (!entry.isSymLink() && entry.isFile());
}

constexpr qsizetype temporaryRandomLength = 6;

// The file's name, the program's own infix and six random letters or digits: nothing else is ever taken
// for a leftover of a save.
bool isLeftoverTemporaryName(const QString& name, const QString& fileName)
{
    const QString prefix = fileName + IniFile::temporaryInfix;
    if (name.size() != prefix.size() + temporaryRandomLength || !name.startsWith(prefix))
        return false;
    for (const QChar c : QStringView(name).right(temporaryRandomLength)) {
        if (!(c >= QLatin1Char('a') && c <= QLatin1Char('z')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('Z')) &&
            !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return true;
}

QString randomLetters()
{
    static const QLatin1String alphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString letters;
    for (qsizetype i = 0; i < temporaryRandomLength; ++i)
        letters += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
    return letters;
}

// A new file beside the target, made here and by no one else (it did not exist): the only kind of file an
// edit ever removes. Where it replaces a file, it is the owner's alone until it has taken that file's mode
// and access list: what the file held (a clear-text password of an old version) is never readable by more
// people than before, not even for a moment. A file that is new gets the default permissions of the user.
std::unique_ptr<QFile> createTemporary(const QString& target, bool replacing)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto file = std::make_unique<QFile>(target + IniFile::temporaryInfix + randomLetters());
        const bool opened = replacing ? file->open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)
                                      : file->open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (opened)
            return file;
        if (!file->exists())
            return nullptr; // not a clash of names: the directory takes no new file
    }
    return nullptr;
}

// The data is on the disk before the name changes: a power loss after the rename must not leave an
// empty file.
bool syncToDisk(QFile& file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Replaces the target in one step, as the system's own rename does; Qt's rename refuses an existing target.
bool replaceFile(const QString& temporary, const QString& target)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(temporary).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
#endif
}

} // namespace

const QString IniFile::temporaryInfix = QStringLiteral(".kovasim-save-");

void testing::setEditStepHook(EditStepHook hook)
{
    stepHook = hook;
}

IniFile::IniFile(QString path, QString seedPath) : m_path(std::move(path)), m_seedPath(std::move(seedPath)) {}

// The file that a link leads to, wherever the path came from: two copies that reach one file through
// different names must take one lock and replace that file, not the link. A link that leads nowhere
// stays itself, and an edit then finds it unreadable.
QString IniFile::targetPath() const
{
    const QFileInfo entry(m_path);
    if (!entry.isSymLink())
        return m_path;
    const QString target = entry.canonicalFilePath();
    return target.isEmpty() ? m_path : target;
}

QString IniFile::lockPath() const
{
    return targetPath() + QStringLiteral(".lock");
}

// Only a regular file is read, and the open itself must not block: a FIFO would wait for a writer for
// ever, a link to /dev/zero never ends. A missing file is whole and empty; anything else that is no
// regular file (a directory, a device, a dangling link) or cannot be read is not whole. The file is
// known by what was opened, not by its name, which may lead elsewhere a moment later.
IniFile::Content IniFile::readFile(const QString& path)
{
    if (isMissing(path))
        return {{}, true};
    const RegularFile opened = openRegularFile(path);
    if (!opened.file)
        return {{}, false};
    Identity identity{true};
#ifdef Q_OS_UNIX
    struct stat status = {};
    if (::fstat(opened.file->handle(), &status) != 0)
        return {{}, false};
    identity = {true, quint64(status.st_dev), quint64(status.st_ino)};
#endif
    QByteArray text = opened.file->readAll();
    return {text, opened.file->error() == QFileDevice::NoError, identity};
}

// The seed is only ever read: one that cannot be read is as good as none, and the user never saw its
// values either. While the file is missing, the path must stay free until it is made.
IniFile::Content IniFile::readContent(const QString& target) const
{
    if (m_seedPath.isEmpty() || !isMissing(target))
        return readFile(target);
    const Content seed = readFile(m_seedPath);
    return {seed.whole ? seed.text : QByteArray(), true};
}

QByteArray IniFile::load() const
{
    return readContent(targetPath()).text;
}

// Where the path leads now is the file that was read, or still nothing where nothing was.
bool IniFile::stillLeadsTo(const Identity& identity) const
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(m_path);
    struct stat now = {};
    if (!identity.exists)
        return ::lstat(path.constData(), &now) != 0 && errno == ENOENT;
    return ::stat(path.constData(), &now) == 0 && quint64(now.st_dev) == identity.device &&
           quint64(now.st_ino) == identity.inode;
#else
    Q_UNUSED(identity);
    return true;
#endif
}

IniFile::EditResult IniFile::failed(const QString& reason) const
{
    return {EditResult::Outcome::Failed, {writeFailureMessage(), reason}};
}

// The lock is held from before the read to after the replacement, so a second program's edit starts
// from this one's file. Where no lock file can be made (a directory the user may not write) no temporary
// file can be made either: an edit that changes something fails there.
IniFile::EditResult IniFile::edit(const Change& change)
{
    reach(testing::EditStep::Started);
    // Where a link leads is looked up once: the file locked, read and replaced is that one.
    const QString target = targetPath();
    const QString lockFile = target + QStringLiteral(".lock");
    if (!isLockFileOrMissing(lockFile))
        return failed(
            QStringLiteral("Unter dem Namen der Sperrdatei %1 liegt etwas anderes als eine gewöhnliche "
                           "Datei. Entfernen Sie es, dann lässt sich Options.ini wieder speichern.")
                .arg(nativeAbsolutePath(lockFile)));
    QLockFile lock(lockFile);
    lock.setStaleLockTime(staleLockMs);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        reach(testing::EditStep::Busy);
        return {EditResult::Outcome::Busy};
    }
    reach(testing::EditStep::Locked);
    if (lock.isLocked())
        removeLeftoverTemporaries(target);
    // An edit must start from the whole file: one that exists but cannot be read would otherwise be
    // replaced by a file holding nothing but the new value. The file read must be the one the path
    // names: a link swapped in before the read would have it read one file and replace another.
    const Content content = readContent(target);
    if (!content.whole || !stillLeadsTo(content.identity))
        return failed();
    reach(testing::EditStep::Read);
    const QByteArray changed = change(content.text);
    // Nothing changed: the file stays as it is, and a missing one is not made.
    if (changed != content.text) {
        if (const std::optional<QString> failure = store(changed, target, content.identity))
            return failed(*failure);
    }
    lock.unlock();
    reach(testing::EditStep::Unlocked);
    return {EditResult::Outcome::Done};
}

QString IniFile::writeFailureMessage() const
{
    return QStringLiteral("Unable to write to %1").arg(nativeAbsolutePath(m_path));
}

IniFile::LockHolder IniFile::lockHolder() const
{
    LockHolder holder;
    QString host;
    if (isLockFileOrMissing(lockPath()))
        QLockFile(lockPath()).getLockInfo(&holder.processId, &host, &holder.program);
    return holder;
}

// A program killed between writing its temporary file and the rename leaves the temporary behind; the
// next save removes it. Only under the lock, where no other save of this program is writing one, and
// only a name of this program's own making: a file the user put beside it stays, whatever its name.
void IniFile::removeLeftoverTemporaries(const QString& target) const
{
    const QFileInfo file(target);
    const QDir directory = file.absoluteDir();
    const QFileInfoList entries = directory.entryInfoList(
        {file.fileName() + temporaryInfix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (isLeftoverTemporaryName(entry.fileName(), file.fileName()))
            QFile::remove(entry.absoluteFilePath());
    }
}

// The whole text goes to a temporary file beside the target, which then replaces it in one rename, so
// a crash or a full disk leaves either the old file or the new one, never a truncated one. Written here
// rather than with QSaveFile, whose temporary is the file's name, a dot and six random letters: a name a
// user may give a copy of the file, which a clean-up of leftovers could then never tell apart. Where the
// directory takes no temporary file, nothing is written: a write in place could be cut off half way.
// Returns why the file could not be replaced, empty where that is not known; nothing when it was.
std::optional<QString> IniFile::store(const QByteArray& text, const QString& target,
                                      const Identity& identity) const
{
#ifdef Q_OS_UNIX
    struct stat old = {};
    const bool replacing = identity.exists && ::stat(QFile::encodeName(target).constData(), &old) == 0;
#else
    // The "user" flags tell what this process may do; setting them would set the owner's bits.
    const QFileDevice::Permissions permissions =
        QFile::permissions(target) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
#endif
#ifdef Q_OS_UNIX
    const std::unique_ptr<QFile> file = createTemporary(target, replacing);
#else
    // Permissions there are emulated on top of the folder's access list: the file gets what it inherits.
    const std::unique_ptr<QFile> file = createTemporary(target, false);
#endif
    if (!file)
        return QString();
    reach(testing::EditStep::TemporaryOpened);
    bool written = file->write(text) == text.size() && syncToDisk(*file);
    std::optional<QString> reason;
#ifdef Q_OS_UNIX
    if (written && replacing) {
        reason = keepWhatTheFileCarries(QFile::encodeName(target), old, file->handle());
        written = !reason;
    }
#else
    // Best effort, as the file system there allows.
    if (written && permissions != QFileDevice::Permissions())
        file->setPermissions(permissions);
#endif
    file->close();
    if (written) {
        reach(testing::EditStep::Written);
        // The file read is the one replaced; a link swapped in meanwhile is not written through.
        if (!stillLeadsTo(identity)) {
            file->remove();
            return QStringLiteral(
                "Options.ini wurde während des Speicherns durch eine andere Datei oder einen "
                "Link ersetzt; geschrieben wurde nichts.");
        }
        written = replaceFile(file->fileName(), target);
    }
    if (!written) {
        file->remove();
        return reason.value_or(QString());
    }
    reach(testing::EditStep::Replaced);
    return std::nullopt;
}

} // namespace kovasim
