#!/usr/bin/env python3
"""Volumes the readers do not take are named, never reported as empty; geometries and damage they
do take give their files back.

Usage: check-unread-volumes.py RVD_BENCH FIXTURE_DIR IMAGE...

Each IMAGE is scanned by rvd-bench in the three modes (quick, complete, whole-disk), with a
copy-out. An image with IMAGE.unread (exFAT, EXT4 with bigalloc, EXT with 8 KiB blocks) must be
named in every mode: a line "The volume at sector S is NAME" on standard error, and exit status
1. Every file of the image's manifests (IMAGE.manifest, or IMAGE.pN.manifest for a partition)
that the mode lists must come back with its bytes: the deleted files the manifest calls
recoverable in every mode, the live files in the complete and whole-disk scans and in the quick
scan of an EXT volume (which lists every inode); an image with nothing unread must exit 0.

The fixtures themselves are checked with the tools first: fsck.fat -n -l lists the live files of
the FAT images, e2fsck -n turns to the backups of the damaged EXT images and debugfs, opened on
the backup superblock, reads each live file with its bytes (ext2-moved-gd.img, whose damaged primary
descriptors pass e2fsck's bounds tests, is read by debugfs from group 1's copies only). In
ext2-lost-table.img one group's inode table is lost in every copy of the descriptors: the live
files the manifest calls not recoverable lay there; debugfs reads every other live file and none
of those, every scan gives back the others and none of those, and says what it could not read.
"""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

MODES = ["quick", "complete", "disk"]


def Manifests(image):
    paths = [image + ".manifest"] if os.path.exists(image + ".manifest") else []
    return paths + sorted(glob.glob(image + ".p*.manifest"))


def Entries(manifest):
    rows = []
    with open(manifest, encoding="utf-8") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) < 9 or fields[1] != "file" or fields[2] == "0":
                continue
            rows.append({"state": fields[0], "sha": fields[3], "recoverable": fields[4], "path": fields[8]})
    return rows


def Unread(image):
    rows = []
    if os.path.exists(image + ".unread"):
        with open(image + ".unread", encoding="utf-8") as lines:
            for line in lines:
                if not line.startswith("#") and line.strip():
                    start, name = line.rstrip("\n").split("\t")
                    rows.append((int(start), name))
    return rows


def Copied(target):
    shas = set()
    for folder, _, files in os.walk(target):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                shas.add(hashlib.sha256(f.read()).hexdigest())
    return shas


def CheckWithTools(image, failures):
    name = os.path.basename(image)
    if name.startswith("fat"):
        run = subprocess.run(["fsck.fat", "-n", "-l", image], capture_output=True, text=True)
        listed = run.stdout.upper()
        for manifest in Manifests(image):
            for e in Entries(manifest):
                if e["state"] == "live" and os.path.basename(e["path"]).upper() not in listed:
                    failures.append("%s: fsck.fat -n -l does not list %s" % (name, e["path"]))
    if "lost-table" in name:
        # debugfs reads the live files whose inodes lie in the groups left, and none of the others.
        for manifest in Manifests(image):
            for e in Entries(manifest):
                if e["state"] != "live":
                    continue
                run = subprocess.run(["debugfs", "-R", 'cat "%s"' % e["path"], image], capture_output=True)
                read = hashlib.sha256(run.stdout).hexdigest() == e["sha"]
                if read != (e["recoverable"] != "no"):
                    failures.append("%s: debugfs %s %s" % (name, "reads" if read else "does not read", e["path"]))
    if "zero" in name or "moved" in name:
        run = subprocess.run(["e2fsck", "-fn", image], capture_output=True, text=True)
        if "zero" in name and "backup" not in run.stdout + run.stderr:
            failures.append("%s: e2fsck -n does not turn to the backups:\n%s" % (name, run.stdout[-500:]))
        group = "2049" if "moved" in name else "8193"
        for manifest in Manifests(image):
            for e in Entries(manifest):
                if e["state"] != "live":
                    continue
                run = subprocess.run(["debugfs", "-s", group, "-b", "1024", "-R", 'cat "%s"' % e["path"], image],
                                     capture_output=True)
                if hashlib.sha256(run.stdout).hexdigest() != e["sha"]:
                    failures.append("%s: debugfs on the backup does not read %s" % (name, e["path"]))


def CheckScan(bench, image, mode, work, failures):
    name = os.path.basename(image)
    target = os.path.join(work, "%s-%s" % (name, mode))
    run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target], capture_output=True, text=True,
                         timeout=300)
    unread = Unread(image)
    where = "%s --mode %s" % (name, mode)
    for start, kind in unread:
        # The disk's number and its image file, and the label where the volume has one.
        if not re.search(r'The volume at sector %d of disk \d+ \("[^"]*/%s"\)(, labelled "[^"]*",)? is %s'
                         % (start, re.escape(name), re.escape(kind)), run.stderr):
            failures.append("%s does not name %s at sector %d:\n%s" % (where, kind, start, run.stderr[-800:]))
    if "nothing was found" in run.stderr and unread:
        failures.append("%s says nothing was found of a volume it does not read" % where)
    if run.returncode != (1 if unread else 0):
        failures.append("%s exited with %d:\n%s" % (where, run.returncode, run.stderr[-800:]))
    if "lost-table" in name and "tables point where nothing of theirs can lie" not in run.stderr:
        failures.append("%s does not say what it could not read:\n%s" % (where, run.stderr[-800:]))
    copied = Copied(target) if os.path.isdir(target) else set()
    lists_live = mode != "quick" or "ext" in name
    for manifest in Manifests(image):
        for e in Entries(manifest):
            # A live file "not recoverable" had its inode in a group whose table is lost.
            lost = e["state"] == "live" and e["recoverable"] == "no"
            wanted = (e["state"] == "live" and lists_live and not lost) or (
                e["state"] == "deleted" and e["recoverable"] == "yes")
            if wanted and e["sha"] not in copied:
                failures.append("%s: %s (%s) did not come back with its bytes" % (where, e["path"], e["state"]))
            if lost and e["sha"] in copied:
                failures.append("%s: %s, whose inode is lost, came back" % (where, e["path"]))
    shutil.rmtree(target, ignore_errors=True)


def main():
    bench, fixtures = sys.argv[1:3]
    images = [os.path.join(fixtures, name) for name in sys.argv[3:]]
    work = tempfile.mkdtemp(prefix="rvd-unread-")
    failures = []
    try:
        for image in images:
            CheckWithTools(image, failures)
            for mode in MODES:
                CheckScan(bench, image, mode, work, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))
    print("%d images, %d scans: named or given back" % (len(images), len(images) * len(MODES)))


if __name__ == "__main__":
    main()
