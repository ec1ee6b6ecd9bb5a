#!/usr/bin/env python3
"""Checks that code reading disk structures names its offsets (ARCHITECTURE.md, rules for every disk read).

Outside the on-disk readers (engine/filesystems/<fs>/ondisk/), in the engine, the modules that read
disks, the platform layer and the benchmarks, a field of a disk structure is read at
an offset named in a layout header (FATLayout.h, NTFSLayout.h, Ext2Layout.h, PartitionTableLayout.h),
never at a bare number: two spellings of one offset drift apart, and a wrong one reads another field
without a sound. The readers in ondisk/ are where the names are used against the layout; they and the
carving folders (which read the contents of files by their formats' own tables, not disk structures)
are not looked at.

A disk buffer is a byte pointer (uint8_t, BYTE, unsigned char), or a byte array of a sector or more.
A bare offset is an integer literal other than 0 that indexes such a buffer (pSector[56]) or is added
to it (pData + 8, the argument of rvd::LoadLE32 or memcmp). Offset 0 is the structure the pointer
already names. Byte arrays of a handful of bytes (a GUID's 16) are values, not disk buffers.

Usage: check-disk-offsets.py [--root CHECKOUT]
       check-disk-offsets.py --root CHECKOUT --with-bare-offset
           (checks a copy in which the disk probe reads a partition type at a bare offset: must fail)
       check-disk-offsets.py --root CHECKOUT --with-local-copy
           (checks a copy with two local copies of the MBR table's entries and a bare offset in the
           platform layer: must fail)
Exit status 0 when no bare offset is found outside the files listed in NOT_YET_CONVERTED, 1 otherwise
(one line per offset).
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

# Folders whose code reads disk bytes, from the checkout's root.
SCOPES = ("engine", "modules/Ombrel", "modules/Tessary", "platform", "bench")
SKIPPED_FOLDERS = ("ondisk", "carving")
# The byte getters themselves: they read the bytes of whatever field they are handed. The check of
# a file's first bytes against its name reads file contents by their formats' signatures, as the
# carving does, not disk structures.
SKIPPED_FILES = ("platform/ByteOrder.h", "platform/FileHeadCheck.cpp")

# The tables of named offsets and values. Outside them (and the readers in ondisk/), a constant
# that takes a table's name with a number of its own, or that only renames a table's entry, is a
# second spelling of one field: it is reported as a local copy.
LAYOUT_HEADERS = (
    "engine/filesystems/fat/ondisk/FATLayout.h",
    "engine/filesystems/ntfs/ondisk/NTFSLayout.h",
    "engine/filesystems/ext2/ondisk/Ext2Layout.h",
    "engine/devices/PartitionTableLayout.h",
    "platform/DiskTable.h",  # the drive-layout answers (drivelayout::)
)

# Files that still read fields at bare offsets, each to be moved onto its layout header (none
# now). A file named here that no longer has a bare offset fails the check, so that the list
# only shrinks.
NOT_YET_CONVERTED = ()

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
BYTE_TYPE = r"(?:uint8_t|BYTE|unsigned\s+char)"
# A byte pointer: "const uint8_t* pData", "uint8_t *p", "const BYTE* const pEntry".
POINTER = re.compile(r"\b" + BYTE_TYPE + r"\s*(?:const\s*)?\*\s*(?:const\s+)?([A-Za-z_]\w*)")
# A byte array: "uint8_t abySector[STORAGE_UNIT_BYTES]", "const uint8_t aGuid[16]".
ARRAY = re.compile(r"\b" + BYTE_TYPE + r"\s+(?:const\s+)?([A-Za-z_]\w*)\s*\[([^\]]*)\]")
LITERAL = r"(?:0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*"
SECTOR_BYTES = 512


def is_value_array(size_text):
    """True for a byte array of a fixed handful of bytes (a GUID, a signature), not a disk buffer."""
    text = size_text.strip()
    if not re.fullmatch(LITERAL, text):
        return False
    return int(text.rstrip("uUlL"), 0) < SECTOR_BYTES


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked, line breaks kept."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


# A literal other than 0 that is a term of a sum ("446 + 16 * i + 4", "i * 512 - 2"), not a
# factor of a product ("16 * i") nor part of a name.
ADDED_LITERAL = re.compile(r"(?:^|[-+(])\s*(?!0+[uUlL]*\b)(?:0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*\s*(?=$|[-+)])")


# A cache hint reads no field.
PREFETCH = re.compile(r"__builtin_prefetch\s*\(\s*$")
# A term that is a running position (nPos, i), not a product nor a named constant (kSignature,
# STORAGE_UNIT_BYTES): "pData + nPos + 1" steps through a byte stream, it names no field.
POSITION_TERM = re.compile(r"(?!k[A-Z])[a-z_]\w*")


def steps_through_stream(expression):
    depth = 0
    term = []
    terms = []
    for c in expression:
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        if depth == 0 and c in "+-":
            terms.append("".join(term).strip())
            term = []
        else:
            term.append(c)
    terms.append("".join(term).strip())
    return any(POSITION_TERM.fullmatch(t) for t in terms)


def offset_expression(code, start, bracketed):
    """The offset added to a buffer from start: up to the closing bracket of an index, else up to
    the end of the sum (a comma, a closing parenthesis or a comparison at its own depth)."""
    depth = 0
    i = start
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and (c in ",;?:<>=!&|" or (not bracketed and c == "\n")):
            break
        i += 1
    return code[start:i].strip()


def bare_offsets(text):
    """(line number, line) of each bare offset into a disk buffer of one source file."""
    code = strip_comments_and_strings(text)
    buffers = set(POINTER.findall(code))
    declared_at = set()
    for m in ARRAY.finditer(code):
        declared_at.add(m.start(1))
        if not is_value_array(m.group(2)):
            buffers.add(m.group(1))
        else:
            buffers.discard(m.group(1))
    if not buffers:
        return []
    names = "|".join(sorted(map(re.escape, buffers)))
    use = re.compile(r"\b(%s)\s*(\[|\+(?!\+))" % names)
    found = []
    lines = text.splitlines()
    for m in use.finditer(code):
        if m.start(1) in declared_at:
            continue
        expression = offset_expression(code, m.end(2), m.group(2) == "[")
        if not ADDED_LITERAL.search(expression) or steps_through_stream(expression):
            continue
        if PREFETCH.search(code, max(0, m.start() - 40), m.start()):
            continue
        line = code.count("\n", 0, m.start()) + 1
        if not found or found[-1][0] != line:
            found.append((line, lines[line - 1].strip()))
    return found


LAYOUT_NAME = re.compile(r"\bconstexpr\s+[\w:]+\s+(k[A-Z]\w*)\s*=")
NAMESPACE = re.compile(r"\bnamespace\s+(\w+)\s*\{")
# A constant defined outside the tables: "const size_t kEntryBytes = 32;", "constexpr uint32_t X = ns::kY;".
CONSTANT = re.compile(r"^\s*(?:static\s+)?(?:const|constexpr)\s+(?:const\s+)?[\w:]+\s+([A-Za-z_]\w*)\s*=\s*([^;{]+);",
                      re.MULTILINE)


def layout_names(root):
    """The names the layout headers define, and their namespaces."""
    names = set()
    spaces = set()
    for rel in LAYOUT_HEADERS:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = strip_comments_and_strings(f.read())
        names.update(LAYOUT_NAME.findall(text))
        spaces.update(NAMESPACE.findall(text))
    return names, spaces


def local_copies(text, names, spaces):
    """(line number, line) of each constant that repeats or renames a layout table's entry."""
    code = strip_comments_and_strings(text)
    lines = text.splitlines()
    alias = re.compile(r"(?:%s)::(?:\w+::)*k[A-Z]\w*" % "|".join(sorted(map(re.escape, spaces))))
    found = []
    for m in CONSTANT.finditer(code):
        name, value = m.group(1), m.group(2).strip()
        if (name in names and re.fullmatch(LITERAL, value)) or alias.fullmatch(value):
            line = code.count("\n", 0, m.start(1)) + 1
            found.append((line, lines[line - 1].strip()))
    return found


def walk_sources(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_FOLDERS and not d.startswith("build"))
        for name in sorted(filenames):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(dirpath, name)


def check(root):
    problems = []
    files = 0
    names, spaces = layout_names(root)
    for scope in SCOPES:
        top = os.path.join(root, scope)
        if not os.path.isdir(top):
            problems.append("no %s/ under %s" % (scope, root))
            continue
        for path in walk_sources(top):
            files += 1
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if rel in SKIPPED_FILES:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            found = bare_offsets(text)
            if rel not in LAYOUT_HEADERS:
                for line, source in local_copies(text, names, spaces):
                    problems.append("%s:%d: local copy of a layout table's entry: %s" % (rel, line, source))
            if rel in NOT_YET_CONVERTED:
                if not found:
                    problems.append("%s: no bare offset left; take it off the list of files not yet converted" % rel)
                continue
            for line, source in found:
                problems.append("%s:%d: bare offset into a disk buffer: %s" % (rel, line, source))
    for rel in NOT_YET_CONVERTED:
        if not os.path.isfile(os.path.join(root, rel)):
            problems.append("%s: listed as not yet converted, but no such file" % rel)
    if files < 100:
        problems.append("only %d source files found: is %s a checkout?" % (files, root))
    for line in problems:
        print(line)
    print("%d source files checked, %d bare offsets or list faults" % (files, len(problems)))
    return 1 if problems else 0


def check_with_bare_offset(root):
    """Checks a copy in which the disk probe reads an MBR slot's type at a bare offset."""
    with tempfile.TemporaryDirectory(prefix="rvd-disk-offsets-") as copy:
        for scope in SCOPES:
            shutil.copytree(os.path.join(root, scope), os.path.join(copy, scope),
                            ignore=shutil.ignore_patterns("*.o", "build*"))
        victim = os.path.join(copy, "engine", "devices", "DiskProbe.cpp")
        with open(victim, "a", encoding="utf-8") as f:
            f.write("\nstatic uint8_t SlotType(const uint8_t* pSector)\n{\n    return pSector[446 + 4];\n}\n")
        return check(copy)


def check_with_local_copy(root):
    """Checks a copy in which the MBR reader keeps a slot's size of its own and renames another
    entry of the table, and the platform reads a field at a bare offset."""
    with tempfile.TemporaryDirectory(prefix="rvd-disk-offsets-") as copy:
        for scope in SCOPES:
            shutil.copytree(os.path.join(root, scope), os.path.join(copy, scope),
                            ignore=shutil.ignore_patterns("*.o", "build*"))
        with open(os.path.join(copy, "engine", "volumes", "MbrSector.cpp"), "a", encoding="utf-8") as f:
            f.write("\nconst size_t kEntryBytes = 16;\nconstexpr size_t MBR_SLOTS = mbr::kEntryCount;\n")
        with open(os.path.join(copy, "platform", "RawDevice.cpp"), "a", encoding="utf-8") as f:
            f.write("\nstatic uint32_t Count(const uint8_t* pLayout)\n{\n    return rvd::LoadLE32(pLayout + 4);\n}\n")
        return check(copy)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--with-bare-offset", action="store_true")
    parser.add_argument("--with-local-copy", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.with_bare_offset:
        return check_with_bare_offset(root)
    if args.with_local_copy:
        return check_with_local_copy(root)
    return check(root)


if __name__ == "__main__":
    sys.exit(main())
