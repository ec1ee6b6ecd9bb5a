#!/usr/bin/env python3
"""Deleted files whose clusters other files now own are never passed off as recovered.

FAT (mkfs.fat, mtools): three files are written and deleted; the volume's next-free hint is
cleared and a new file is written, which takes the first cluster of the first deleted file. The
other two deleted files' clusters stay free.

NTFS (mkntfs, the fixture's libntfs-3g helper): two files' FILE records are copied into free
clusters (one of them twice), the second file grows, both are deleted, and a new file takes the
first one's clusters. The copied records lie outside the live $MFT: a copy of the same version
of a record is listed once, the older version of the second file as an old version. A copy of
that image whose $MFT record 6 ($Bitmap) is marked bad ("BAAD") must give the same: the clusters
in use are then taken from the live files' runs; and so must the image with the sectors of
$Bitmap's data unreadable (the device table's bad lines, through rvd-bench).

For each image rvd-bench scans in the quick and the complete mode and copies every file out, and
scans in the complete mode again copying out only the deleted files (a record found outside the
live $MFT is never a live file, whatever its in-use flag says).
Every file written without a warning must hold the bytes its name held when it was written; the
file whose clusters were reused must either be left out or be named in a warning that says other
files now use its clusters; a file of an old record may carry the warning that says so; each
deleted file whose clusters were not reused must come back exact and without a warning.

Usage: check-overwritten.py RVD_BENCH FIXTURE_DIR (FIXTURE_DIR holds the ntfs-fixture helper)
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

OVERWRITTEN = "written, but other files now use some of its clusters: its bytes may not be its own."
# Where other files hold every one of its clusters the warning says so, and the copy's name too.
GONE = ("written, but other files now use every one of its clusters: nothing of this file is left, and a copy of "
        "it holds their bytes, not its own.")
GONE_NAME = " (not its own bytes)"
OLD_VERSION = "written from an old version of its record"
# rvd-bench shows only the first few warnings; the log has every one.
WARNING = re.compile(r'^.* Copy-out: "(.*)": (.*)$')


def Run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def WriteHost(work, name, data):
    host = os.path.join(work, name)
    with open(host, "wb") as f:
        f.write(data)
    return host


def MakeFat(work):
    """A FAT32 volume of 512-byte clusters; returns (image, originals, reused, kept)."""
    image = os.path.join(work, "reused.fat")
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "32", "-s", "1", "-i", "5eed0037", image])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    Run(["mmd", "-i", image, "::D"], env=env)
    originals = {
        "A1.TXT": b"AAAA-first-file " * 80,     # three clusters; its first is reused
        "B2.TXT": b"BBBB-second-file",          # one cluster, left alone
        "E3.TXT": b"EEEE-third-file-" * 50,     # two clusters, left alone
        "C4.TXT": b"CCCC-new-file-written-later",
    }
    for name in ("A1.TXT", "B2.TXT", "E3.TXT"):
        Run(["mcopy", "-i", image, WriteHost(work, name, originals[name]), "::" + name], env=env)
    Run(["mdel", "-i", image, "::A1.TXT", "::B2.TXT", "::E3.TXT"], env=env)
    # FSInfo's next-free hint "unknown": the next file takes the lowest free cluster, A1's first.
    with open(image, "r+b") as f:
        f.seek(1004)
        f.write(b"\xff\xff\xff\xff")
    Run(["mcopy", "-i", image, WriteHost(work, "C4.TXT", originals["C4.TXT"]), "::D/C4.TXT"], env=env)
    # A deleted 8.3 name lost its first character: the rest names the file.
    return image, originals, {"A1.TXT"}, {"B2.TXT", "E3.TXT"}, lambda name: name[1:], {}


def MakeNtfs(work, helper):
    """NTFS of 4 KiB clusters (mkntfs, the fixture's libntfs-3g helper). X.bin and Z.bin are
    written and their FILE records copied into free clusters (as an old $MFT block or a shadow
    copy leaves them); both are deleted, and Y.bin takes X.bin's record and clusters."""
    image = os.path.join(work, "reused.ntfs")
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    Run(["mkntfs", "-F", "-Q", "-T", "-q", "-s", "512", "-c", "4096", "-L", "REUSED", image])
    rnd = random.Random("overwritten")
    originals = {name: bytes(rnd.getrandbits(8) for _ in range(size))
                 for name, size in (("X.bin", 40000), ("Z.bin", 30000), ("Y.bin", 40000))}

    def Helper(lines):
        commands = os.path.join(work, "commands")
        with open(commands, "w") as f:
            f.write("".join("\t".join(line) + "\n" for line in lines))
        Run([helper, image, commands])

    Helper([("clock", "1600000000"), ("write", "/X.bin", WriteHost(work, "x", originals["X.bin"])),
            ("write", "/Z.bin", WriteHost(work, "z", originals["Z.bin"])),
            ("write", "/K.txt", WriteHost(work, "k", b"keeps a record"))])
    with open(image, "r+b") as f:
        data = f.read()
        free = 7800 * 4096  # clusters no file uses, past the data the helper wrote
        # Z.bin's record twice, as several shadow copies hold one unchanged record.
        for name in ("X.bin", "Z.bin", "Z.bin"):
            name16 = name.encode("utf-16-le")
            records = [o for o in range(0, len(data), 1024) if data[o:o + 4] == b"FILE" and name16 in data[o:o + 1024]]
            if len(records) != 1 or data[free:free + 4096] != bytes(4096):
                raise RuntimeError("%s: %d records, or the free cluster is not empty" % (name, len(records)))
            f.seek(free)
            f.write(data[records[0]:records[0] + 1024])
            free += 4096
    # Z.bin grows after its record was copied: the copies hold an older version of it. Y.bin takes
    # K.txt's record (X.bin's deleted record stays in $MFT) and X.bin's clusters.
    more = bytes(rnd.getrandbits(8) for _ in range(9000))
    originals["Z.bin"] += more
    Helper([("clock", "1600000100"), ("append", "/Z.bin", WriteHost(work, "more", more)), ("forget", "/X.bin"),
            ("forget", "/Z.bin"), ("nextrecord", "/K.txt"), ("delete", "/K.txt"),
            ("write", "/Y.bin", WriteHost(work, "y", originals["Y.bin"]))])
    # The copy-out names a second file of one name "NAME (2).EXT". Z.bin: its deleted record in
    # $MFT and its old version, once however often that was found; X.bin: its deleted record, of
    # which the copy in free space holds the same version.
    return (image, originals, {"X.bin"}, {"Z.bin"}, lambda name: re.sub(r" \(\d+\)(?=\.[^.]*$)", "", name),
            {("complete", "Z.bin"): 2, ("complete", "X.bin"): 1, ("deleted", "Z.bin"): 2, ("deleted", "X.bin"): 1})


def WithoutBitmapRecord(made):
    """A copy of the NTFS image whose $MFT record 6 ($Bitmap) is marked bad, as a failed update
    leaves a record, so that no scan can read the volume's cluster map."""
    image = made[0]
    with open(image, "rb") as f:
        data = bytearray(f.read())
    cluster = struct.unpack_from("<H", data, 11)[0] * data[13]
    per_record = struct.unpack_from("<b", data, 64)[0]
    record = 1 << -per_record if per_record < 0 else per_record * cluster
    offset = struct.unpack_from("<Q", data, 48)[0] * cluster + 6 * record
    if data[offset:offset + 4] != b"FILE":
        raise RuntimeError("%s: no FILE record 6 at byte %d" % (image, offset))
    data[offset:offset + 4] = b"BAAD"
    copy = image + ".no-bitmap"
    with open(copy, "wb") as f:
        f.write(data)
    return (copy,) + tuple(made[1:])


def BitmapDataSectors(image):
    """The 512-byte sectors of $Bitmap's data (its first run), as "first-end"."""
    with open(image, "rb") as f:
        data = f.read()
    sector = struct.unpack_from("<H", data, 11)[0]
    cluster = sector * data[13]
    per_record = struct.unpack_from("<b", data, 64)[0]
    record = 1 << -per_record if per_record < 0 else per_record * cluster
    offset = struct.unpack_from("<Q", data, 48)[0] * cluster + 6 * record
    rec = bytearray(data[offset:offset + record])
    usa = struct.unpack_from("<H", rec, 4)[0]
    for i in range(1, record // sector):  # the record's fix-ups
        rec[i * sector - 2:i * sector] = rec[usa + 2 * i:usa + 2 * i + 2]
    at = struct.unpack_from("<H", rec, 20)[0]
    while struct.unpack_from("<I", rec, at)[0] != 0x80:  # $DATA
        at += struct.unpack_from("<I", rec, at + 4)[0]
    pairs = at + struct.unpack_from("<H", rec, at + 32)[0]
    nlen, nlcn = rec[pairs] & 15, rec[pairs] >> 4
    length = int.from_bytes(rec[pairs + 1:pairs + 1 + nlen], "little")
    lcn = int.from_bytes(rec[pairs + 1 + nlen:pairs + 1 + nlen + nlcn], "little", signed=True)
    first = lcn * cluster // 512
    return "%d-%d" % (first, first + length * cluster // 512)


def Check(bench, made, failures, bad=None):
    image, originals, reused, kept, key, copies = made
    label = os.path.basename(image) + (" (sectors %s unreadable)" % bad if bad else "")
    env = dict(os.environ)
    bad_args = ["--bad", bad] if bad else []
    by_key = {key(name): name for name in originals}
    # "deleted": the complete scan with only its deleted files ticked; a record found outside the
    # live $MFT is never a live file, whatever its in-use flag says.
    for mode in ("quick", "complete", "deleted"):
        target = image + "." + mode + (".bad" if bad else "")
        log = target + ".log"
        args = ["--mode", "complete", "--deleted-only"] if mode == "deleted" else ["--mode", mode]
        run = subprocess.run([bench, image, "--copy-to", target] + args + bad_args, capture_output=True, text=True,
                             timeout=300, env=dict(env, RAVENDO_LOG_FILE=log))
        if run.returncode != 0:
            failures.append("%s %s: rvd-bench failed (%d):\n%s" % (label, mode, run.returncode, run.stderr))
            continue
        warned = {}  # path below the run folder -> warning text
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for line in lines:
            m = WARNING.match(line)
            if m is not None:
                warned[m.group(1)] = m.group(2)
        found = set()
        listed = {}
        for folder, _, names in os.walk(target):
            if folder == target:
                continue  # beside the run folder only its report
            for name in names:
                full = os.path.join(folder, name)
                path = os.path.relpath(full, target).split(os.sep, 1)[1]  # below the run folder
                stem, ext = os.path.splitext(name)
                plain = stem[:-len(GONE_NAME)] + ext if stem.endswith(GONE_NAME) else name
                original = by_key.get(key(plain), by_key.get(plain))
                if original is None:
                    continue
                listed[original] = listed.get(original, 0) + 1
                with open(full, "rb") as f:
                    data = f.read()
                warning = warned.get(path)
                if original in reused:
                    if warning not in (OVERWRITTEN, GONE) or (warning == GONE) != (plain != name):
                        failures.append("%s %s: %s was written without the warning that its clusters are reused"
                                        " (%s)" % (label, mode, path, warning))
                    continue
                if warning is None:
                    if data != originals[original]:
                        failures.append("%s %s: %s was written without a warning but with other bytes"
                                        % (label, mode, path))
                    else:
                        found.add(original)
                elif not warning.startswith(OLD_VERSION):
                    failures.append("%s %s: %s: unexpected warning: %s" % (label, mode, path, warning))
        for (where, name), count in copies.items():
            if where == mode and listed.get(name, 0) != count:
                failures.append("%s %s: %s listed %d times, not %d" % (label, mode, name, listed.get(name, 0), count))
        for name in kept:
            if name not in found:
                failures.append("%s %s: %s, whose clusters were not reused, did not come back exact without a "
                                "warning" % (label, mode, name))


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="rvd-overwritten-")
    failures = []
    try:
        Check(bench, MakeFat(work), failures)
        ntfs = MakeNtfs(work, os.path.join(fixtures, "ntfs-fixture"))
        Check(bench, ntfs, failures)
        Check(bench, WithoutBitmapRecord(ntfs), failures)
        # $Bitmap's record reads but its data does not (a failing disk): the same, from the live
        # files' runs; the sectors that did not read never say "free".
        Check(bench, ntfs, failures, BitmapDataSectors(ntfs[0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures[:40]:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("no reused file passed off as recovered; the others exact")


if __name__ == "__main__":
    main()
