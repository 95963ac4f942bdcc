#!/usr/bin/python3
"""Every text of the two programs in one table, tests/german-texts.tsv, read once as a native speaker
would: each string the programs' sources write (QStringLiteral) stands in the table with its file and its
kind, byte for byte, and every row of the table still stands in the sources. The kinds:
  fixed  a text of the program's first version, kept exactly as it was, its spelling and English included
  own    a German text of ours, read for spelling, commas, quotes „…“ and one term for one thing
  name   no language: a key, an identifier, a format, a path, an option's name
Usage: german_texts.py SOURCE-DIR
"""
import collections
import os
import re
import sys

FOLDERS = ["app", "cli", "core", "input", "session", "settings"]
LITERAL = re.compile(r'QStringLiteral\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)', re.S)
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')
KINDS = {"fixed", "own", "name"}


def decoded(source):
    """A C++ string literal's text, its escapes resolved."""
    simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\", "'": "'"}
    out, i = [], 0
    while i < len(source):
        if source[i] != "\\":
            out.append(source[i])
            i += 1
        elif source[i + 1] == "u":
            out.append(chr(int(source[i + 2:i + 6], 16)))
            i += 6
        else:
            out.append(simple[source[i + 1]])
            i += 2
    return "".join(out)


def escaped(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


def sources(root):
    """(file, text) of every string literal with a letter in it, in the order of the files."""
    found = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(os.path.join(root, path), encoding="utf-8") as file:
                for match in LITERAL.finditer(file.read()):
                    text = decoded("".join(PIECE.findall(match.group(1))))
                    if re.search(r"[^\W\d_]", text):
                        found.append((path, text))
    return found


def table(path):
    rows = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or fields[0] not in KINDS:
                sys.exit("german-texts.tsv:%d: not KIND<TAB>FILE<TAB>TEXT with a kind of %s" % (number, KINDS))
            rows.append((fields[0], fields[1], fields[2]))
    return rows


def main():
    root = sys.argv[1]
    in_sources = collections.Counter((path, escaped(text)) for path, text in sources(root))
    rows = table(os.path.join(root, "tests", "german-texts.tsv"))
    in_table = collections.Counter((path, text) for _, path, text in rows)
    missing = in_sources - in_table
    stale = in_table - in_sources
    for path, text in sorted(missing):
        print("german-texts: not in the table: %s\t%s" % (path, text), file=sys.stderr)
    for path, text in sorted(stale):
        print("german-texts: in the table, not in the sources: %s\t%s" % (path, text), file=sys.stderr)
    if missing or stale:
        sys.exit(1)
    kinds = collections.Counter(kind for kind, _, _ in rows)
    print("german-texts: %d texts of the programs, each in the table: %d fixed from the first version, %d of "
          "ours in German, %d names" % (len(rows), kinds["fixed"], kinds["own"], kinds["name"]))


if __name__ == "__main__":
    main()
