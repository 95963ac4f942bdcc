// Any bytes as INI text, with a key to write and a second key to watch. Reading never returns more than
// the cap, a write is read back, a write or a removal changes nothing but the key's own line(s), and the
// watched key keeps its value.
//
// Input: six bytes (lengths of section, key, value, how often the value repeats, lengths of the watched
// section and key), then those five texts, then the INI text.
#include "FuzzSupport.h"
#include "settings/IniFile.h"

#include <QList>

#include <cstdint>

using kovasim::fuzz::InputReader;
using kovasim::fuzz::require;
namespace IniText = kovasim::IniText;

namespace {

// Values never hold a line end, so a read that returns this found no key.
const QByteArray missingValue = QByteArrayLiteral("\n");

bool isBlank(char byte)
{
    return byte == ' ' || byte == '\t';
}

QByteArray trimmedBlanks(QByteArray text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// A name the program could use: none of the bytes that end a name or a line, no blanks around it. A key
// also cannot start with ";", which makes its line a comment.
QByteArray validName(QByteArray name, bool isKey)
{
    name.removeIf([](char byte) {
        return byte == '[' || byte == ']' || byte == '=' || byte == '\r' || byte == '\n' || byte == '\0';
    });
    name = trimmedBlanks(name);
    while (isKey && name.startsWith(';'))
        name = trimmedBlanks(name.mid(1));
    return name.isEmpty() ? QByteArrayLiteral("Number1") : name;
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// What a read gives back after a write: one line, blanks around it trimmed, cut to the cap.
QByteArray storedValue(const QByteArray& value)
{
    qsizetype end = 0;
    while (end < value.size() && value.at(end) != '\r' && value.at(end) != '\n')
        ++end;
    return trimmedBlanks(value.left(end)).left(IniText::maxValueLength);
}

struct Case
{
    QByteArray section;
    QByteArray key;
    QByteArray value;
    QByteArray watchedSection;
    QByteArray watchedKey;
    QByteArray text;
};

Case readCase(InputReader& input)
{
    const int sectionSize = input.byte() % 32;
    const int keySize = input.byte() % 32;
    const int valueSize = input.byte();
    const int valueRepeats = 1 + input.byte() % 16; // up to 4080 bytes, past the cap
    const int watchedSectionSize = input.byte() % 32;
    const int watchedKeySize = input.byte() % 32;
    Case c;
    c.section = validName(input.take(sectionSize), false);
    c.key = validName(input.take(keySize), true);
    c.value = input.take(valueSize).repeated(valueRepeats);
    c.watchedSection = validName(input.take(watchedSectionSize), false);
    c.watchedKey = validName(input.take(watchedKeySize), true);
    c.text = input.rest();
    return c;
}

// The lines of a text with their line ends, as whole lines are removed.
QList<QByteArray> linesWithEnds(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype newline = text.indexOf('\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

bool isSubsequence(const QList<QByteArray>& part, const QList<QByteArray>& whole)
{
    qsizetype next = 0;
    for (const QByteArray& line : whole) {
        if (next < part.size() && part.at(next) == line)
            ++next;
    }
    return next == part.size();
}

// The write touched at most one line of the text: what differs between the texts, once their common
// start and end are set aside, holds no line end of the original. A replaced value stays on its line; a
// new key or section only inserts.
void checkOnlyKeyLineChanged(const QByteArray& before, const QByteArray& after, bool keyExisted)
{
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before.at(prefix) == after.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    const QByteArray removed = before.mid(prefix, before.size() - prefix - suffix);
    const QByteArray added = after.mid(prefix, after.size() - prefix - suffix);
    require(!removed.contains('\n'), "a write leaves every other line of the text as it was");
    if (keyExisted) {
        require(!added.contains('\n'), "a replaced value stays on its line");
    } else {
        require(removed.isEmpty(), "a new key only inserts");
        require(added.count('\n') >= 1 && added.count('\n') <= 3,
                "a new key adds its line (and its section)");
    }
}

void checkRemove(const Case& c, const QByteArray& text)
{
    const QByteArray removed = IniText::remove(text, c.section, c.key);
    require(IniText::read(removed, c.section, c.key, missingValue) == missingValue,
            "a removed key reads as the default");
    require(isSubsequence(linesWithEnds(removed), linesWithEnds(text)), "a removal only drops whole lines");
    require(IniText::read(removed, c.watchedSection, c.watchedKey, missingValue) ==
                    IniText::read(text, c.watchedSection, c.watchedKey, missingValue) ||
                (sameName(c.section, c.watchedSection) && sameName(c.key, c.watchedKey)),
            "a removal leaves other keys alone");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputReader input(reinterpret_cast<const char*>(data), size);
    const Case c = readCase(input);

    const QByteArray longDefault(IniText::maxValueLength + 100, 'd');
    require(IniText::read(c.text, c.section, c.key, longDefault).size() <= IniText::maxValueLength,
            "a read returns at most the cap");
    require(IniText::read(c.text, c.watchedSection, c.watchedKey).size() <= IniText::maxValueLength,
            "a read returns at most the cap");

    const bool keyExisted = IniText::read(c.text, c.section, c.key, missingValue) != missingValue;
    const QByteArray written = IniText::write(c.text, c.section, c.key, c.value);
    require(IniText::read(written, c.section, c.key, missingValue) == storedValue(c.value),
            "a written value reads back");
    checkOnlyKeyLineChanged(c.text, written, keyExisted);
    const bool watchingWrittenKey = sameName(c.section, c.watchedSection) && sameName(c.key, c.watchedKey);
    require(watchingWrittenKey || IniText::read(written, c.watchedSection, c.watchedKey, missingValue) ==
                                      IniText::read(c.text, c.watchedSection, c.watchedKey, missingValue),
            "a write leaves other keys alone");

    checkRemove(c, c.text);
    checkRemove(c, written);
    return 0;
}
