#!/usr/bin/env python3
"""Lists the functions of the project's own code longer than a number of lines (60 unless told).

A function's length is its lines from its name to its closing brace, as Universal Ctags finds
them (the function kinds of C and C++, lambdas and local classes counted with the function that
holds them). Tests and build trees are not looked at.

Usage: long-functions.py [--lines N] [--root CHECKOUT]
Prints one line per function, longest first ("lines path:line name"), then the count.
"""

import argparse
import json
import os
import subprocess
import sys

FOLDERS = ("app", "bench", "common", "engine", "modules", "platform", "widgets")


def functions(root):
    paths = []
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("build"))
            paths += [os.path.join(dirpath, n) for n in sorted(filenames) if n.endswith((".cpp", ".h", ".inc"))]
    out = subprocess.run(["ctags", "--output-format=json", "--fields=+ne", "--kinds-C++=f", "--kinds-C=f",
                          "--language-force=C++", "-f", "-"] + paths,
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        scope = tag.get("scope")
        name = scope + "::" + tag["name"] if scope else tag["name"]
        yield tag["end"] - tag["line"] + 1, os.path.relpath(tag["path"], root), tag["line"], name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lines", type=int, default=60)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    long_ones = sorted((f for f in functions(os.path.abspath(args.root)) if f[0] > args.lines), reverse=True)
    for lines, path, line, name in long_ones:
        print("%4d %s:%d %s" % (lines, path, line, name))
    print("%d functions over %d lines" % (len(long_ones), args.lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
