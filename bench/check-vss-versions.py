#!/usr/bin/env python3
"""Checks rvd-bench's copy-out of an NTFS disk that holds volume shadow copies against every
version of every file that the live volume and the snapshots hold, and prints the figures.

The versions are read by independent tools: The Sleuth Kit (fls -r -p, icat) on the live volume
and on each snapshot that vshadowmount (libvshadow-utils) mounts. rvd-bench scans the disk in
each mode given and copies every file it finds out. A file the copy-out wrote without a warning
must equal some version of its name; a file written with a warning (its clusters are used by
other files now, or it is an old version of a record found outside the live $MFT) is counted,
and counted again where it still equals a version of its name.

Usage: check-vss-versions.py RVD_BENCH IMAGE [MODE...]   (modes: complete disk; default both)
       run as root or with FUSE access, from a folder with room for the copies.
Environment: RVD_VSS_OFFSET (default 32256, the byte offset of the NTFS volume, sector 63).

Exit status 1 when a file written without a warning differs from every version of its name,
or when the live volume's files do not all come back exact.
"""
import collections
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

# rvd-bench shows only the first few warnings; the log has every one.
WARNING = re.compile(r'^.* Copy-out: "(.*)": (.*)$')
OVERWRITTEN = "written, but other files now use some of its clusters"
OLD_VERSION = "written from an old version of its record"
SHARED = "written, but another deleted file claims some of the same clusters"
UNVERIFIED = "written, but the volume's allocation map over some of its clusters could not be read"


def Versions(image, offset_sectors, versions, live):
    """Adds name -> sha256 of every regular file's unnamed data (live and deleted) of the NTFS
    volume; live (a set, or None) gets the names of the files in use."""
    args = ["-o", str(offset_sectors)] if offset_sectors else []
    listing = subprocess.run(["fls", "-r", "-p"] + args + [image], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        m = re.match(r"^(\S)/\S+ (\* )?([\d-]+)(?:\(realloc\))?:\t(.*)$", line)
        if m is None or m.group(1) != "r":
            continue
        name = m.group(4).rsplit("/", 1)[-1]
        if ":" in name:
            continue
        run = subprocess.run(["icat"] + args + [image, m.group(3)], capture_output=True)
        if run.returncode != 0:
            continue
        versions[name].add(hashlib.sha256(run.stdout).hexdigest())
        if live is not None and m.group(2) is None and not name.startswith("$"):
            live.add(name)


def Key(name):
    """The copy-out names a second file of one name "NAME (2).EXT"."""
    return re.sub(r" \(\d+\)(?=\.[^.]*$|$)", "", name)


def main():
    bench, image = sys.argv[1], os.path.abspath(sys.argv[2])
    modes = sys.argv[3:] or ["complete", "disk"]
    offset = int(os.environ.get("RVD_VSS_OFFSET", "32256"))
    work = tempfile.mkdtemp(prefix="rvd-vss-", dir=os.getcwd())
    mount = os.path.join(work, "vss")
    os.mkdir(mount)
    versions = collections.defaultdict(set)
    live = set()
    bad = 0
    try:
        Versions(image, offset // 512, versions, live)
        subprocess.run(["vshadowmount", "-o", str(offset), image, mount], check=True, capture_output=True)
        try:
            stores = sorted(os.listdir(mount))
            for store in stores:
                Versions(os.path.join(mount, store), 0, versions, None)
        finally:
            subprocess.run(["fusermount", "-u", mount], capture_output=True)
        print("versions: %d names, %d distinct versions, live volume and %d snapshots; %d live files" %
              (len(versions), sum(len(v) for v in versions.values()), len(stores), len(live)))
        print("written: files copied out; plain: written without a warning; plain_bad: of those, equal to no "
              "version of their name; overwritten / old_version: written with that warning (and how many equal "
              "a version); shared: written with the warning that another deleted file claims its clusters or that the map "
              "over them could not be read (and how many equal a version); versions: distinct (name, bytes) that equal a real version of that name; duplicates: copies beside "
              "another of the same name, bytes, times and folder; live_exact: live files back exact")
        print("mode      written  plain  plain_bad  overwritten  (=a version)  old_version  (=a version)  shared  (=a version)  "
              "versions  duplicates  live_exact  stored_files  stored_deleted")
        for mode in modes:
            target = os.path.join(work, mode)
            log = os.path.join(work, mode + ".log")
            run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target], capture_output=True, text=True,
                                 env=dict(os.environ, RAVENDO_LOG_FILE=log))
            warned = {}
            with open(log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            for line in lines:
                m = WARNING.match(line)
                if m is not None:
                    warned[m.group(1)] = m.group(2)
            stats = re.search(r'"files":(\d+),"deleted":(\d+)', run.stdout + run.stderr)
            counts = collections.Counter()
            seen = collections.Counter()
            good = set()
            live_exact = set()
            for folder, _, names in os.walk(target):
                for name in names:
                    full = os.path.join(folder, name)
                    path = os.path.relpath(full, target).split(os.sep, 1)[1]
                    with open(full, "rb") as f:
                        sha = hashlib.sha256(f.read()).hexdigest()
                    # A name of its own first (names such as "Copy (2).txt" are real), else the
                    # name the copy-out's "(2)" was added to.
                    key = name if name in versions else Key(name)
                    known = sha in versions.get(key, ()) or sha in versions.get(Key(name), ())
                    st = os.stat(full)
                    seen[(key, sha, os.path.dirname(path), st.st_mtime_ns, st.st_atime_ns)] += 1
                    # Counted under its own name where that name held these bytes, else under the
                    # name the copy-out's "(n)" was added to.
                    if sha in versions.get(name, ()):
                        good.add((name, sha))
                    elif sha in versions.get(Key(name), ()):
                        good.add((Key(name), sha))
                    counts["written"] += 1
                    warning = warned.get(path, "")
                    if warning.startswith(OVERWRITTEN):
                        counts["overwritten"] += 1
                        counts["overwritten_good"] += known
                    elif warning.startswith(OLD_VERSION):
                        counts["old"] += 1
                        counts["old_good"] += known
                    elif warning.startswith(SHARED) or warning.startswith(UNVERIFIED):
                        counts["shared"] += 1
                        counts["shared_good"] += known
                    else:
                        counts["plain"] += 1
                        if not known and (key in versions or Key(name) in versions):
                            counts["plain_bad"] += 1
                            print("  %s: written without a warning, equals no version of %s" % (path, key))
                        if known and key in live and "LostFiles" not in path:
                            live_exact.add(key)
            duplicates = sum(n - 1 for n in seen.values() if n > 1)
            bad += counts["plain_bad"]
            print("%-9s %7d  %5d  %9d  %11d  %12d  %11d  %12d  %6d  %12d  %8d  %10d  %6d/%-3d  %12s  %14s" %
                  (mode, counts["written"], counts["plain"], counts["plain_bad"], counts["overwritten"],
                   counts["overwritten_good"], counts["old"], counts["old_good"], counts["shared"],
                   counts["shared_good"], len(good), duplicates, len(live_exact),
                   len(live), stats.group(1) if stats else "?", stats.group(2) if stats else "?"))
            if len(live_exact) != len(live):
                print("  live files not back exact: %s" % sorted(live - live_exact))
                bad += 1
            shutil.rmtree(target, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
