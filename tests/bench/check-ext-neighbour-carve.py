#!/usr/bin/env python3
"""Runs rvd-bench --mode disk --carve with a copy-out on a disk whose table entries were wiped,
a FAT partition with live PNG files beside an EXT2 partition with a PNG left in its free blocks,
and checks that the live files come back from the FAT tree, the EXT volume's own PNG from its
carved files, and that no carved file is a copy of another partition's live file.

Usage: check-ext-neighbour-carve.py RVD_BENCH IMAGE SAMPLES
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    bench, image, samples = sys.argv[1:4]
    live, carved = {}, {}
    with open(samples) as lines:
        for line in lines:
            role, size, sha, name = line.split()
            (live if role == "live-fat" else carved)[sha] = name
    target = tempfile.mkdtemp(prefix="rvd-ext-neighbour-")
    try:
        run = subprocess.run([bench, image, "--mode", "disk", "--carve", "--copy-to", target],
                             capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            sys.exit("rvd-bench failed:\n" + run.stderr)
        in_raw, elsewhere = {}, set()
        for folder, _, files in os.walk(target):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    sha = hashlib.sha256(f.read()).hexdigest()
                if (os.sep + "Raw Files" + os.sep) in path:
                    in_raw[sha] = os.path.relpath(path, target)
                else:
                    elsewhere.add(sha)
        failures = ["carved again from another partition's live file %s: %s" % (live[sha], path)
                    for sha, path in in_raw.items() if sha in live]
        failures += ["live file %s not given back" % name for sha, name in live.items() if sha not in elsewhere]
        failures += ["carved file %s not given back" % name for sha, name in carved.items() if sha not in in_raw]
        if failures:
            sys.exit("\n".join(failures))
        print("%d carved files, none a copy of a live file" % len(in_raw))
    finally:
        shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    main()
