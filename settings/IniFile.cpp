// Hand-written rather than QSettings: QSettings rewrites the whole file on every sync, reorders sections
// and keys, quotes and escapes values and drops comments. Options.ini is a file users edit and other
// tools may share, so a write here changes one line and leaves every other byte where it was.
#include "settings/IniFile.h"

#include "core/Failure.h"
#include "core/RegularFile.h"
#include "core/Windows1252.h"
#include "settings/IniFileTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QVector>

#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

// QSaveFile's temporary beside the file: the file's name, a dot and six random letters. A name that reads
// like a word someone chose (backup, BACKUP, Backup) is left alone; a random one rarely does.
bool isLeftoverTemporaryName(const QString& name, const QString& fileName)
{
    constexpr qsizetype randomLength = 6;
    if (name.size() != fileName.size() + 1 + randomLength || !name.startsWith(fileName + QLatin1Char('.')))
        return false;
    const QStringView random = QStringView(name).right(randomLength);
    int upper = 0;
    int lower = 0;
    for (const QChar c : random) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            ++upper;
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            ++lower;
        else
            return false;
    }
    const bool capitalisedWord = upper == 1 && random.front().isUpper();
    return upper > 0 && lower > 0 && !capitalisedWord;
}

#ifdef Q_OS_UNIX
QString userName(uid_t uid)
{
    const struct passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const struct group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// The new file takes the old one's place with its owner, group and whole mode (setgid and 0000 too): a
// save by root must leave a user's file that user can read. The owner goes first, since a change of
// owner clears the setgid bit. Where the process may not give the file away, the old one stays, and the
// reason follows the usual message.
std::optional<QString> keepOwnerAndMode(int descriptor, const struct stat& old)
{
    struct stat now = {};
    if (::fstat(descriptor, &now) != 0)
        return QString();
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(descriptor, old.st_uid, old.st_gid) != 0)
        return QStringLiteral("Die Datei gehört %1 (Gruppe %2) und bleibt unverändert: eine neue Datei "
                              "gehörte %3 (Gruppe %4) und wäre für %1 womöglich nicht lesbar.")
            .arg(userName(old.st_uid), groupName(old.st_gid), userName(now.st_uid), groupName(now.st_gid));
    // Asked only when it differs: a file system without modes (FAT on a stick) may refuse even a change
    // to what it shows already.
    const mode_t mode = old.st_mode & 07777;
    if ((now.st_mode & 07777) == mode)
        return std::nullopt;
    if (::fchmod(descriptor, mode) != 0 || ::fstat(descriptor, &now) != 0 || (now.st_mode & 07777) != mode)
        return QStringLiteral(
                   "Die Rechte der Datei (%1) lassen sich nicht übernehmen; sie bleibt unverändert.")
            .arg(mode, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}
#endif
} // namespace

void testing::setEditStepHook(EditStepHook hook)
{
    stepHook = hook;
}

IniFile::IniFile(QString path, QString seedPath) : m_path(std::move(path)), m_seedPath(std::move(seedPath)) {}

QString IniFile::lockPath() const
{
    return m_path + QStringLiteral(".lock");
}

// Only a regular file is read, and the open itself must not block: a FIFO would wait for a writer for
// ever, a link to /dev/zero never ends. A missing file is whole and empty; anything else that is no
// regular file (a directory, a device, a dangling link) or cannot be read is not whole.
IniFile::Content IniFile::readContent(const QString& path)
{
    if (isMissing(path))
        return {{}, true};
    const RegularFile opened = openRegularFile(path);
    if (!opened.file)
        return {{}, false};
    QByteArray text = opened.file->readAll();
    return {text, opened.file->error() == QFileDevice::NoError};
}

// The seed is only ever read: one that cannot be read is as good as none, and the user never saw its
// values either.
IniFile::Content IniFile::readContent() const
{
    if (m_seedPath.isEmpty() || !isMissing(m_path))
        return readContent(m_path);
    const Content seed = readContent(m_seedPath);
    return {seed.whole ? seed.text : QByteArray(), true};
}

QByteArray IniFile::load() const
{
    return readContent().text;
}

// The lock is held from before the read to after the replacement, so a second program's edit starts
// from this one's file. Where no lock file can be made (a directory the user may not write) no temporary
// file can be made either: an edit that changes something fails there.
IniFile::EditResult IniFile::edit(const Change& change)
{
    reach(testing::EditStep::Started);
    if (!isLockFileOrMissing(lockPath()))
        throw Failure(
            writeFailureMessage() + QLatin1Char('\n') +
            QStringLiteral("An der Stelle der Sperrdatei %1 steht keine gewöhnliche Datei; entfernen "
                           "Sie sie, dann lässt sich wieder speichern.")
                .arg(nativeAbsolutePath(lockPath())));
    QLockFile lock(lockPath());
    lock.setStaleLockTime(staleLockMs);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        reach(testing::EditStep::Busy);
        return EditResult::Busy;
    }
    reach(testing::EditStep::Locked);
    if (lock.isLocked())
        removeLeftoverTemporaries();
    // An edit must start from the whole file: one that exists but cannot be read would otherwise be
    // replaced by a file holding nothing but the new value.
    const Content content = readContent();
    if (!content.whole)
        throw Failure(writeFailureMessage());
    reach(testing::EditStep::Read);
    const QByteArray changed = change(content.text);
    // Nothing changed: the file stays as it is, and a missing one is not made.
    if (changed != content.text)
        store(changed);
    lock.unlock();
    reach(testing::EditStep::Unlocked);
    return EditResult::Done;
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
// next save removes it. Only under the lock: no other save of this program is writing one then.
void IniFile::removeLeftoverTemporaries() const
{
    const QFileInfo file(m_path);
    const QDir directory = file.absoluteDir();
    const QFileInfoList entries = directory.entryInfoList({file.fileName() + QStringLiteral(".??????")},
                                                          QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (isLeftoverTemporaryName(entry.fileName(), file.fileName()))
            QFile::remove(entry.absoluteFilePath());
    }
}

// The whole text goes to a temporary file beside the target, which then replaces it in one rename, so
// a crash or a full disk leaves either the old file or the new one, never a truncated one. The explicit
// flush matters: Qt 6.4's commit() ignores a failure of its own final flush and would rename a cut-off
// temporary over the file; a file left uncommitted is discarded by QSaveFile. Where the directory takes
// no temporary file, nothing is written: a write in place could be cut off half way.
void IniFile::store(const QByteArray& text)
{
#ifdef Q_OS_UNIX
    struct stat old = {};
    const bool replacing = ::stat(QFile::encodeName(m_path).constData(), &old) == 0;
#else
    // The "user" flags tell what this process may do; setting them would set the owner's bits.
    const QFileDevice::Permissions permissions =
        QFile::permissions(m_path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
#endif
    QSaveFile file(m_path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        reach(testing::EditStep::TemporaryOpened);
        written = file.write(text) == text.size() && file.flush();
    }
    std::optional<QString> reason;
#ifdef Q_OS_UNIX
    if (written && replacing) {
        reason = keepOwnerAndMode(file.handle(), old);
        written = !reason;
    }
#else
    // Best effort, as the file system there allows.
    if (written && permissions != QFileDevice::Permissions())
        file.setPermissions(permissions);
#endif
    if (written) {
        reach(testing::EditStep::Written);
        written = file.commit();
    }
    if (!written) {
        const QString message = writeFailureMessage();
        throw Failure(reason && !reason->isEmpty() ? message + QLatin1Char('\n') + *reason : message);
    }
    reach(testing::EditStep::Replaced);
}

} // namespace kovasim
