#!/usr/bin/env python3
"""Checks that every include in the engine goes down its layers (ARCHITECTURE.md).

The engine's folders are its layers. A file may include a header of its own folder or of a folder
its folder is allowed to reach below; the modules that use the engine reach only the folders named
for them. An include is resolved as the compiler does with the engine's include path: a path with a
folder ("fat/ondisk/X.h") from engine/filesystems, a bare name from the including file's own folder,
else from wherever in the engine that name lies. Headers outside the engine are not looked at.

Usage: check-include-order.py [--root CHECKOUT]
       check-include-order.py --root CHECKOUT --with-upward-include
           (checks a copy of the engine in which core/ includes the found-file tree: must fail)
Exit status 0 when every include goes down, 1 otherwise (one line per include against the order).
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

FILE_SYSTEMS = ("fat", "ntfs", "ext2")
LAYERED = ("core", "devices", "volumes", "tree", "scan", "carving", "carving/formats")

# Folder -> the folders its files may include besides their own.
ALLOWED = {
    "core": set(),
    "filesystems": {"core"},
    "devices": {"core", "fat/ondisk", "ntfs/ondisk"},
    "volumes": {"core", "devices", "filesystems"} | {fs + "/ondisk" for fs in FILE_SYSTEMS},
    "tree": {"core"},
    "scan": {"core", "devices", "tree", "ntfs/ondisk"},
    "carving": {"core", "devices", "tree", "scan"},
    "carving/formats": {"core", "scan", "carving"},
}
for fs in FILE_SYSTEMS:
    ALLOWED[fs + "/ondisk"] = {"core", "filesystems"}
    ALLOWED[fs] = {"core", "devices", "tree", "scan", "carving", fs + "/ondisk", "filesystems"}
ALL_FOLDERS = set(ALLOWED)
ALLOWED["root"] = set(ALL_FOLDERS)

# Code outside the engine: the result store sees the tree and the core; the disk list and the
# copy-out see the devices, the volumes, the tree and the on-disk structure readers.
OUTSIDE = {
    "modules/Corrand": {"tree", "core"},
    "modules/Ombrel": {"devices", "volumes", "tree"} | {fs + "/ondisk" for fs in FILE_SYSTEMS},
    "modules/Tessary": {"devices", "volumes", "tree"} | {fs + "/ondisk" for fs in FILE_SYSTEMS},
}

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(rel):
    """The layer of a path relative to engine/, or None for a folder no layer names."""
    parts = rel.split("/")[:-1]
    if not parts:
        return "root"
    if parts[0] == "filesystems":
        if len(parts) == 1:
            return "filesystems"
        if parts[1] in FILE_SYSTEMS:
            if len(parts) == 2:
                return parts[1]
            if len(parts) == 3 and parts[2] == "ondisk":
                return parts[1] + "/ondisk"
        return None
    joined = "/".join(parts)
    return joined if joined in LAYERED else None


def walk_sources(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(dirpath, name)


def check(root):
    engine = os.path.join(root, "engine")
    if not os.path.isdir(engine):
        print("no engine/ under %s" % root)
        return 1
    by_name = {}
    problems = []
    for path in walk_sources(engine):
        rel = os.path.relpath(path, engine)
        if folder_of(rel) is None:
            problems.append("engine/%s: lies in a folder that is no layer" % rel)
        by_name.setdefault(os.path.basename(rel), []).append(rel)

    def resolve(including_dir, name):
        """The engine-relative path an include reaches, or None outside the engine."""
        local = os.path.normpath(os.path.join(including_dir, name))
        if os.path.isfile(local) and os.path.realpath(local).startswith(os.path.realpath(engine) + os.sep):
            return os.path.relpath(local, engine)
        if "/" in name:
            for base in ("", "filesystems"):
                candidate = os.path.join(engine, base, name)
                if os.path.isfile(candidate):
                    return os.path.relpath(candidate, engine)
            return None
        found = by_name.get(name, [])
        if len(found) > 1:
            problems.append("%s names more than one engine file: %s" % (name, ", ".join(found)))
        return found[0] if found else None

    checked = 0
    scopes = [(engine, None)] + [(os.path.join(root, m), allowed) for m, allowed in sorted(OUTSIDE.items())]
    for top, outside_allowed in scopes:
        if not os.path.isdir(top):
            continue
        for path in walk_sources(top):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if outside_allowed is None:
                rel = os.path.relpath(path, engine)
                mine = folder_of(rel)
                if mine is None:
                    continue
                allowed = ALLOWED[mine] | {mine}
                who = "engine/" + rel
            else:
                mine = None
                allowed = outside_allowed
                who = os.path.relpath(path, root)
            for name in INCLUDE.findall(text):
                target = resolve(os.path.dirname(path), name)
                if target is None:
                    continue
                checked += 1
                theirs = folder_of(target)
                if theirs is None or theirs in allowed:
                    continue
                problems.append('%s (%s) includes "%s": %s lies above it or beside it' %
                                (who, mine or "outside the engine", name, "engine/" + target))
    if checked < 100:
        problems.append("only %d includes of engine headers found: is %s a checkout?" % (checked, root))
    for line in problems:
        print(line)
    print("%d includes of engine headers checked, %d against the order" % (checked, len(problems)))
    return 1 if problems else 0


def check_with_upward_include(root):
    """Checks a copy of engine/ and modules/ in which a core header includes the tree."""
    with tempfile.TemporaryDirectory(prefix="rvd-include-order-") as copy:
        for top in ("engine", "modules"):
            shutil.copytree(os.path.join(root, top), os.path.join(copy, top),
                            ignore=shutil.ignore_patterns("*.o", "build*"))
        victim = os.path.join(copy, "engine", "core", "AutoLock.h")
        with open(victim, "a", encoding="utf-8") as f:
            f.write('\n#include "FileNode.h"\n')
        return check(copy)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--with-upward-include", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if args.with_upward_include:
        return check_with_upward_include(root)
    return check(root)


if __name__ == "__main__":
    sys.exit(main())
