#!/usr/bin/python3
"""Every text of the two programs in one table, tests/german-texts.tsv, read once as a native speaker
would: each string the programs' sources write (QStringLiteral; in the files of the requests and of
Options.ini, every string literal) stands in the table with its file and its kind, byte for byte, and every
row of the table still stands in the sources. Where words from outside the programs go into a text of
theirs at run time, the call that brings them stands in the table too. The kinds:
  fixed    a text of the program's first version, kept exactly as it was, its spelling and English included
  own      a German text of ours, read for spelling, commas, quotes „…“ and one term for one thing
  name     no language: a key, an identifier, a format, a path, an option's name
  wire     a text of the requests or a name in Options.ini: what the gateway and the first version read,
           byte for byte (tst_requests and tst_options hold them to that)
  foreign  a call whose words come from outside: the C library's (in the system's language), Qt's (German
           through Qt's translations, which the window loads), the credential store's (in its own language)
Left out, since the programs only read them: the gateway's replies and what the user types.
Usage: german_texts.py SOURCE-DIR
"""
import collections
import os
import re
import sys

FOLDERS = ["app", "cli", "core", "input", "session", "settings"]
LITERAL = re.compile(r'QStringLiteral\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)', re.S)
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')
KINDS = {"fixed", "own", "name", "wire", "foreign"}
WIRE_FILES = ["session/Requests.cpp", "settings/Options.cpp"]
FOREIGN = re.compile(r'[A-Za-z_][\w>.-]*errorString\(\)|qt_error_string\([^)]*\)|gai_strerrorW?\([^)]*\)|FormatMessageW')


def tokens(source):
    """The source without its comments, and its string literals (adjacent ones joined) outside QStringLiteral
    and preprocessor lines, each as the text between its quotes."""
    code, literals, i, line_start = [], [], 0, True
    pending = None  # the pieces of a run of adjacent literals
    while i < len(source):
        c = source[i]
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = len(source) if i < 0 else i
            continue
        if source.startswith("/*", i):
            i = source.find("*/", i) + 2
            continue
        if c == '"':
            end = i + 1
            while source[end] != '"':
                end += 2 if source[end] == "\\" else 1
            piece = source[i + 1:end]
            pending = (pending or []) + [piece]
            code.append(source[i:end + 1])
            i = end + 1
            continue
        if c == "'":
            end = i + 1
            while source[end] != "'":
                end += 2 if source[end] == "\\" else 1
            code.append(source[i:end + 1])
            i = end + 1
            continue
        if not c.isspace() and pending is not None:
            literals.append("".join(pending))
            pending = None
        code.append(c)
        i += 1
    if pending is not None:
        literals.append("".join(pending))
    return "".join(code), literals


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
    """(kind or None, file, text) of every string literal with a letter in it, in the order of the files, and
    of every call that brings in words from outside (kind foreign)."""
    found = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(os.path.join(root, path), encoding="utf-8") as file:
                source = file.read()
            code, _ = tokens(source)
            for match in LITERAL.finditer(code):
                text = decoded("".join(PIECE.findall(match.group(1))))
                if re.search(r"[^\W\d_]", text):
                    found.append((None, path, text))
            if path in WIRE_FILES:
                plain = "\n".join(line for line in LITERAL.sub("", code).splitlines()
                                  if not line.lstrip().startswith("#"))
                for piece in tokens(plain)[1]:
                    text = decoded(piece)
                    if re.search(r"[^\W\d_]", text):
                        found.append(("wire", path, text))
            for match in FOREIGN.finditer(code):
                if not re.search(r"QString\s+$", code[:match.start()][-20:]):
                    found.append(("foreign", path, match.group(0)))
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
    found = sources(root)
    in_sources = collections.Counter((path, escaped(text)) for _, path, text in found)
    rows = table(os.path.join(root, "tests", "german-texts.tsv"))
    in_table = collections.Counter((path, text) for _, path, text in rows)
    # A foreign call is of that kind in the table; a plain literal of the requests or of Options.ini is a
    # wire text or a name; a QStringLiteral is none of those two.
    special = {(path, escaped(text)): kind for kind, path, text in found if kind}
    for kind, path, text in rows:
        allowed = {"foreign"} if special.get((path, text)) == "foreign" else \
            {"wire", "name"} if (path, text) in special else {"fixed", "own", "name"}
        if kind not in allowed:
            print("german-texts: of the wrong kind: %s\t%s\t%s" % (kind, path, text), file=sys.stderr)
            sys.exit(1)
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
          "ours in German, %d names, %d texts on the wire and in Options.ini, %d calls that bring in words from "
          "outside" % (len(rows), kinds["fixed"], kinds["own"], kinds["name"], kinds["wire"], kinds["foreign"]))


if __name__ == "__main__":
    main()
