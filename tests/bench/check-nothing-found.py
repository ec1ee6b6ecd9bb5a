#!/usr/bin/env python3
"""What rvd-bench says where its scans find no file, and what the copy-out says of EXT names whose
inodes were cleared.

1. A card formatted over its photos: mkfs.fat makes a FAT16 volume, mcopy puts JPEG photos
   (ImageMagick) into its root, and mkfs.fat formats it again, so that the new file system holds
   no file and the photos lie whole in its free space. The whole-disk scan without the raw search
   must not call the volume empty with nothing to recover: it names the raw search. The same scan
   with --carve gives every photo back byte for byte.
2. A quick scan of an empty volume says it found no file and names the searches that read more.
3. The EXT3 fixture, whose deleted files were deleted as the kernel does it (size, block count
   and pointers cleared): copied out, none of them is written as an empty file, and the summary
   says how many such names were found.

Usage: check-nothing-found.py RVD_BENCH FIXTURE_DIR
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile


def Run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def Walk(top):
    found = {}
    for folder, _, files in os.walk(top):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                found[os.path.relpath(os.path.join(folder, name), top)] = f.read()
    return found


def FormattedCard(bench, work, failures):
    image = os.path.join(work, "card.img")
    subprocess.run(["truncate", "-s", "32M", image], check=True)
    subprocess.run(["mkfs.fat", "-F", "16", "-n", "CARD", "-i", "12345678", image], check=True,
                   stdout=subprocess.DEVNULL)
    photos = {}
    for i in range(4):
        path = os.path.join(work, "IMG_%04d.JPG" % i)
        subprocess.run(["convert", "-size", "320x240", "-seed", str(i + 1), "plasma:", "-quality", "90", path],
                       check=True)
        with open(path, "rb") as f:
            photos[hashlib.sha256(f.read()).hexdigest()] = os.path.basename(path)
        subprocess.run(["mcopy", "-i", image, path, "::"], check=True)
    # The camera's format: a new, empty file system over the old one's data.
    subprocess.run(["mkfs.fat", "-F", "16", "-n", "CARD", "-i", "12345678", image], check=True,
                   stdout=subprocess.DEVNULL)

    run = Run([bench, image, "--mode", "disk"], cwd=work)
    if "nothing to recover" in run.stderr or "--carve" not in run.stderr:
        failures.append("card without the raw search: the message names no raw search:\n" + run.stderr)

    target = os.path.join(work, "card.copy")
    run = Run([bench, image, "--mode", "disk", "--carve", "--copy-to", target], cwd=work)
    if run.returncode != 0:
        failures.append("card with the raw search: rvd-bench failed (%d):\n%s" % (run.returncode, run.stderr))
        return
    got = {hashlib.sha256(data).hexdigest() for data in Walk(target).values()}
    for sha, name in photos.items():
        if sha not in got:
            failures.append("card with the raw search: %s not given back whole" % name)


def QuickOfAnEmptyVolume(bench, work, failures):
    image = os.path.join(work, "empty.img")
    subprocess.run(["truncate", "-s", "8M", image], check=True)
    subprocess.run(["mkfs.fat", "-F", "16", "-s", "1", "-n", "EMPTY", image], check=True, stdout=subprocess.DEVNULL)
    run = Run([bench, image, "--mode", "quick"], cwd=work)
    if not re.search(r"(nothing|no file) was found", run.stderr) or "--carve" not in run.stderr:
        failures.append("quick scan of an empty volume: no word of finding nothing, or of the raw search:\n" +
                        run.stderr)


def ClearedInodes(bench, fixtures, work, failures):
    image = os.path.join(fixtures, "ext3-1k-128.img")
    cleared = set()
    with open(image + ".manifest", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) < 9:
                continue
            if fields[0] == "deleted" and fields[1] == "file" and fields[4] == "no":
                cleared.add(int(fields[7]))
    if not cleared:
        failures.append("the EXT3 fixture holds no file deleted as the kernel does it")
        return
    target = os.path.join(work, "ext3.copy")
    run = Run([bench, image, "--mode", "quick", "--copy-to", target], cwd=work)
    if run.returncode != 0:
        failures.append("ext3: rvd-bench failed (%d):\n%s" % (run.returncode, run.stderr))
        return
    written = Walk(target)
    for path, data in written.items():
        m = re.search(r"Inode_(\d+)$", path)
        if m and int(m.group(1)) in cleared:
            failures.append("ext3: %s written (%d bytes) though its inode was cleared" % (path, len(data)))
    m = re.search(r"(\d+) names? (?:was|were) found whose inodes were cleared", run.stderr)
    if not m or int(m.group(1)) != len(cleared):
        failures.append("ext3: the summary does not count the %d names whose inodes were cleared:\n%s"
                        % (len(cleared), run.stderr))


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="rvd-nothing-found-")
    failures = []
    try:
        FormattedCard(bench, work, failures)
        QuickOfAnEmptyVolume(bench, work, failures)
        ClearedInodes(bench, fixtures, work, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
