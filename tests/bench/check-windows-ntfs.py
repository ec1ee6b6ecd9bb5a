#!/usr/bin/env python3
"""Scans a disk image with one NTFS partition formatted by Windows (gzip-packed) in the three
modes through rvd-bench, copying out every file found, and checks that each scan stored exactly
one result for the volume and that every copied file, live or deleted, holds the bytes The
Sleuth Kit reads for a file of that name in the partition (icat at the partition's start), and
that every live file is copied to the path The Sleuth Kit gives it (fls -r -p), the system's own
files under $Extend included.

Usage: check-windows-ntfs.py RVD_BENCH IMAGE.gz PARTITION_START
"""
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Files every scan that lists live files must copy (the user's own, not the system's).
USER_FILES = {"1.txt", "desktop.ini", "IndexerVolumeGuid", "WPSettings.dat"}


def SleuthKitFiles(image, start, live_paths):
    """Name -> set of SHA-256 of the unnamed data of every regular file, live and deleted; the
    path of every live one into live_paths (name -> set of paths)."""
    listing = subprocess.run(["fls", "-r", "-p", "-o", str(start), image], capture_output=True, text=True,
                             check=True).stdout
    files = {}
    for line in listing.splitlines():
        m = re.match(r"^(\S)/\S+ (\* )?([\d-]+)(?:\(realloc\))?:\t(.*)$", line)
        if m is None or m.group(1) != "r":
            continue
        inode, path = m.group(3), m.group(4)
        name = path.rsplit("/", 1)[-1]
        if ":" in name:  # a named stream, not a file of its own
            continue
        if m.group(2) is None:
            live_paths.setdefault(name, set()).add(path)
        data = subprocess.run(["icat", "-o", str(start), image, inode], capture_output=True, check=True).stdout
        files.setdefault(name, set()).add(hashlib.sha256(data).hexdigest())
    return files


def main():
    bench, packed, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work = tempfile.mkdtemp(prefix="rvd-windows-ntfs-")
    try:
        image = os.path.join(work, "disk.raw")
        with gzip.open(packed, "rb") as src, open(image, "wb") as dst:
            shutil.copyfileobj(src, dst, 1 << 20)
        live_paths = {}
        expected = SleuthKitFiles(image, start, live_paths)
        failures = []
        for mode in ("quick", "complete", "disk"):
            target = os.path.join(work, mode)
            run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target], capture_output=True,
                                 text=True, timeout=300)
            if run.returncode != 0:
                failures.append("%s: rvd-bench failed:\n%s" % (mode, run.stderr))
                continue
            results = re.findall(r"scan \d+ stored (\d+) results", run.stderr)
            if results != ["1"]:
                failures.append("%s: stored %s results, not one for the volume\n%s" % (mode, results, run.stderr))
            copied = set()
            for folder, _, names in os.walk(target):
                if folder == target:
                    continue  # beside the run folder only its report
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    copied.add(name)
                    # A live file is filed under its folder as The Sleuth Kit files it (the
                    # system's own under $Extend too), not among lost files: its path below the
                    # run folder's volume folder.
                    below = os.path.relpath(os.path.join(folder, name), target).split(os.sep)[2:]
                    if name in live_paths and "/".join(below) not in live_paths[name]:
                        failures.append("%s: %s is not where The Sleuth Kit files it (%s)" %
                                        (mode, "/".join(below), ", ".join(sorted(live_paths[name]))))
                    if name not in expected:
                        failures.append("%s: %s is no file of the volume" % (mode, os.path.join(folder, name)))
                    elif digest not in expected[name]:
                        failures.append("%s: %s differs from The Sleuth Kit's copy" %
                                        (mode, os.path.relpath(os.path.join(folder, name), target)))
            # The quick scan lists deleted files only, and this volume has none.
            if mode != "quick" and not USER_FILES <= copied:
                failures.append("%s: not copied: %s" % (mode, ", ".join(sorted(USER_FILES - copied))))
        if failures:
            sys.exit("\n".join(failures))
        print("one result in each mode; every copy equals The Sleuth Kit's")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
