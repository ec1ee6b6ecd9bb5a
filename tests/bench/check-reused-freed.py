#!/usr/bin/env python3
"""Deleted files whose clusters were taken, or taken and freed again, are never passed off as
recovered; files whose clusters nobody took come back exact and without a warning.

Images, each made by the file system's own tools:
- FAT32 (mkfs.fat, mtools): A, B and C are written and deleted; the next-free hint is cleared and a
  larger file BIG takes their clusters; BIG is deleted too. Every cluster is free again, and A, B,
  C and BIG all claim some of the same ones. K is written and deleted and nothing takes its
  clusters. A deleted FAT file's clusters past its first are taken to follow on, a guess that
  loses wherever another file claims the cluster: all four are warned.
- FAT12 (mkfs.fat, mtools): A, written first, lies from the first data cluster (cluster 2) on; it
  is deleted and B takes cluster 2, then is deleted too. A's first cluster holds B's bytes.
- NTFS (mkntfs, the fixture's libntfs-3g helper): the same story as FAT32's; a filler takes the rest of the
  free space so that BIG can only go where A, B and C were. Every file carries its times (the
  helper's clock): BIG, written last, comes back exact.
- NTFS again, with the sectors of $Bitmap's data unreadable (the record reads): A, B and C's
  clusters are not known from the map; the live files' runs tell.
- EXT3 (mke2fs, debugfs; debugfs's rm keeps a deleted inode's block pointers, as older drivers
  do): A is deleted and NEW takes its first blocks (A's inode is kept from reuse for the while):
  A holds NEW's bytes there. In a second image NEW is deleted afterwards too: A and NEW claim the
  same free blocks, and the times say NEW was written last.
- EXT3 with the first group's block bitmap unreadable: what A's blocks hold is not known from
  the map.

rvd-bench scans each image in the quick, complete and whole-disk modes and copies every file out.
A file written without a warning must hold the bytes its name held when it was written. A file
whose clusters another file took must be left out or carry a warning that says its bytes may
not be its own. The files named "kept" must come back exact without a warning (and, where the
times tell which file was written last, that file too).

Usage: check-reused-freed.py RVD_BENCH FIXTURE_DIR (FIXTURE_DIR holds the ntfs-fixture helper)
"""
import importlib.util
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

OVERWRITTEN = "written, but other files now use some of its clusters: its bytes may not be its own."
SHARED = ("written, but another deleted file claims some of the same clusters and may have been written over "
          "it: its bytes may not be its own.")
UNVERIFIED = ("written, but the volume's allocation map over some of its clusters could not be read: other files "
              "may use them now, and its bytes may not be its own.")
WARNING = re.compile(r'^.* Copy-out: "(.*)": (.*)$')


class Image:
    def __init__(self, path, originals, lost, kept, key=lambda name: name, bad=None, lost_warnings=None):
        self.path = path
        self.originals = originals    # name -> bytes
        self.lost = lost              # names whose bytes another file took: warned or left out
        self.kept = kept              # names that must come back exact and unwarned
        self.key = key                # listed name -> original name
        self.bad = bad                # "first-end" sectors made unreadable
        self.lost_warnings = lost_warnings or {OVERWRITTEN, SHARED, UNVERIFIED}


def Run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def Random(seed, size):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(size))


def WriteHost(work, name, data, mtime=None):
    host = os.path.join(work, "host-" + name)
    with open(host, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(host, (mtime, mtime))
    return host


def MakeFat(work):
    image = os.path.join(work, "freed.fat")
    with open(image, "wb") as f:
        f.truncate(40 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "32", "-s", "1", "-i", "5eed0041", image])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    originals = {"A1.TXT": Random("fat A", 1500), "B2.TXT": Random("fat B", 2100), "C3.TXT": Random("fat C", 900),
                 "BIG.BIN": Random("fat BIG", 4400), "K4.TXT": Random("fat K", 1700)}
    for name in ("A1.TXT", "B2.TXT", "C3.TXT", "K4.TXT"):
        Run(["mcopy", "-m", "-i", image, WriteHost(work, name, originals[name], 1500000000), "::" + name], env=env)
    Run(["mdel", "-i", image, "::A1.TXT", "::B2.TXT", "::C3.TXT"], env=env)
    # FSInfo's next-free hint "unknown": BIG takes the lowest free clusters, A1's, B2's and C3's.
    with open(image, "r+b") as f:
        f.seek(1004)
        f.write(b"\xff\xff\xff\xff")
    Run(["mcopy", "-m", "-i", image, WriteHost(work, "BIG.BIN", originals["BIG.BIN"], 1600000000), "::BIG.BIN"],
        env=env)
    Run(["mdel", "-i", image, "::BIG.BIN", "::K4.TXT"], env=env)
    # A deleted 8.3 name lost its first character.
    return Image(image, originals, {"A1.TXT", "B2.TXT", "C3.TXT"}, {"K4.TXT"},
                 key=lambda name: {n[1:]: n for n in originals}.get(name[1:], name), lost_warnings={SHARED})


def MakeFatFirstCluster(work):
    image = os.path.join(work, "first.fat")
    with open(image, "wb") as f:
        f.truncate(360 << 10)
    Run(["mkfs.fat", "--invariant", "-F", "12", "-i", "5eed0012", image])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    originals = {"P0.TXT": b"", "A1.TXT": Random("fat12 A", 3000), "C2.TXT": Random("fat12 C", 500),
                 "B3.TXT": Random("fat12 B", 500)}
    # P0 holds no cluster; its entry comes first, so that B takes P0's entry and not A1's.
    for name in ("P0.TXT", "A1.TXT", "C2.TXT"):
        Run(["mcopy", "-m", "-i", image, WriteHost(work, name, originals[name], 1500000000), "::" + name], env=env)
    Run(["mdel", "-i", image, "::A1.TXT", "::P0.TXT"], env=env)
    Run(["mcopy", "-m", "-i", image, WriteHost(work, "B3.TXT", originals["B3.TXT"], 1600000000), "::B3.TXT"],
        env=env)
    Run(["mdel", "-i", image, "::B3.TXT"], env=env)
    return Image(image, originals, {"A1.TXT"}, set(),
                 key=lambda name: {n[1:]: n for n in originals}.get(name[1:], name), lost_warnings={SHARED})


def MakeNtfs(work, helper):
    image = os.path.join(work, "freed.ntfs")
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    Run(["mkntfs", "-F", "-Q", "-T", "-q", "-s", "512", "-c", "4096", "-L", "FREED", image])
    originals = {"A.bin": Random("ntfs A", 20000), "B.bin": Random("ntfs B", 30000), "C.bin": Random("ntfs C", 12000),
                 "K.bin": Random("ntfs K", 25000), "BIG.bin": Random("ntfs BIG", 55000)}

    def Helper(lines):
        commands = os.path.join(work, "commands")
        with open(commands, "w") as f:
            f.write("".join("\t".join(line) + "\n" for line in lines))
        Run([helper, image, commands])

    Helper([("clock", "1600000000")] + [("write", "/" + name, WriteHost(work, name, originals[name]))
                                        for name in ("A.bin", "B.bin", "C.bin", "K.bin")] +
           [("write", "/D.txt", WriteHost(work, "D.txt", b"gives its record to BIG"))])
    # libntfs-3g puts a new file in the largest free stretch: a filler takes all but a few free
    # clusters, so that once A, B and C are deleted their clusters are the largest stretch.
    free = int(re.search(r"Free Clusters: (\d+)", Run(["ntfsinfo", "-m", image], text=True).stdout).group(1))
    Helper([("clock", "1600000050"), ("write", "/FILL.bin", WriteHost(work, "FILL.bin", bytes((free - 6) * 4096)))])
    # "forget" deletes as Windows does: the record keeps its runs. BIG takes D's record (A's stays).
    Helper([("clock", "1600000100"), ("forget", "/A.bin"), ("forget", "/B.bin"), ("forget", "/C.bin"),
            ("clock", "1600000200"), ("nextrecord", "/D.txt"), ("delete", "/D.txt"),
            ("write", "/BIG.bin", WriteHost(work, "BIG.bin", originals["BIG.bin"])),
            ("clock", "1600000300"), ("forget", "/BIG.bin"), ("forget", "/K.bin")])
    return Image(image, originals, {"A.bin", "B.bin", "C.bin"}, {"K.bin", "BIG.bin"}, lost_warnings={SHARED})


def NtfsBitmapSectors(image):
    """The sectors of $Bitmap's data (record 6 of $MFT, its first run), as check-overwritten.py
    finds them."""
    spec = importlib.util.spec_from_file_location(
        "check_overwritten", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-overwritten.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.BitmapDataSectors(image)


def Debugfs(image, commands):
    Run(["debugfs", "-w", "-f", "-", image], input="\n".join(commands) + "\n", text=True)


def MakeExt(work, name, delete_new):
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(8 << 20)
    Run(["mke2fs", "-q", "-F", "-t", "ext3", "-b", "1024", "-I", "256", "-U", "5eed0041-0000-4000-8000-000000000041",
         "-E", "hash_seed=5eed0041-0000-4000-8000-000000000041", image])
    originals = {"A.bin": Random(name + " A", 12000), "NEW.bin": Random(name + " NEW", 6000),
                 "K.bin": Random(name + " K", 5000)}
    hosts = {n: WriteHost(work, n, d) for n, d in originals.items()}

    def Times(inode, when):
        return ["sif <%d> %s %d" % (inode, field, when) for field in ("atime", "ctime", "mtime", "crtime")]

    # A is inode 12, K 13, NEW 14: A's inode is marked in use while NEW is written, so that NEW
    # takes A's first blocks but not its inode.
    commands = ["write %s A.bin" % hosts["A.bin"], "write %s K.bin" % hosts["K.bin"]] + Times(12, 1500000000) + \
        Times(13, 1500000000) + ["rm A.bin", "sif <12> dtime 1500000100", "seti <12>",
                                 "write %s NEW.bin" % hosts["NEW.bin"], "freei <12>"] + Times(14, 1600000000)
    kept = {"K.bin"}
    if delete_new:
        commands += ["rm NEW.bin", "sif <14> dtime 1600000100"]
        kept.add("NEW.bin")
    commands += ["rm K.bin", "sif <13> dtime 1500000100"]
    Debugfs(image, commands)
    inodes = {"12": "A.bin", "13": "K.bin", "14": "NEW.bin"}

    def Key(listed):
        m = re.match(r"^(?:Inode_|#)(\d+)", listed)
        return inodes.get(m.group(1), listed) if m else listed
    return Image(image, originals, {"A.bin"}, kept, key=Key,
                 lost_warnings={SHARED} if delete_new else {OVERWRITTEN})


def ExtBitmapSectors(image):
    """The sectors of the block bitmap of group 0 (1 KiB blocks: descriptors in block 2)."""
    with open(image, "rb") as f:
        f.seek(2048)
        desc = f.read(32)
    block = struct.unpack_from("<I", desc, 0)[0]
    return "%d-%d" % (block * 2, block * 2 + 2)


def Check(bench, made, label, failures):
    env = dict(os.environ)
    bad = ["--bad", made.bad] if made.bad is not None else []
    for mode in ("quick", "complete", "disk"):
        target = made.path + "." + label + "." + mode
        log = target + ".log"
        run = subprocess.run([bench, made.path, "--copy-to", target, "--mode", mode] + bad, capture_output=True, text=True,
                             timeout=300, env=dict(env, RAVENDO_LOG_FILE=log))
        if run.returncode != 0:
            failures.append("%s %s: rvd-bench failed (%d):\n%s" % (label, mode, run.returncode, run.stderr))
            continue
        warned = {}
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f.read().splitlines():
                m = WARNING.match(line)
                if m is not None:
                    warned[m.group(1)] = m.group(2)
        found = set()
        for folder, _, names in os.walk(target):
            if folder == target:
                continue  # the copy-out's report lies beside the run folder
            for name in names:
                full = os.path.join(folder, name)
                path = os.path.relpath(full, target).split(os.sep, 1)[1]
                original = made.key(re.sub(r" \(\d+\)(?=\.[^.]*$)", "", name))
                if original not in made.originals:
                    continue
                with open(full, "rb") as f:
                    data = f.read()
                warning = warned.get(path)
                if original in made.lost:
                    if warning not in made.lost_warnings:
                        failures.append("%s %s: %s, whose clusters another file took, was written with %s"
                                        % (label, mode, path, "no warning" if warning is None else
                                           "the warning: " + warning))
                    continue
                if warning is None:
                    if data != made.originals[original]:
                        failures.append("%s %s: %s was written without a warning but with other bytes"
                                        % (label, mode, path))
                    else:
                        found.add(original)
                elif original in made.kept:
                    failures.append("%s %s: %s: unexpected warning: %s" % (label, mode, path, warning))
        for name in made.kept:
            if name not in found:
                failures.append("%s %s: %s, whose clusters nobody took, did not come back exact without a warning"
                                % (label, mode, name))


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="rvd-reused-freed-")
    failures = []
    try:
        Check(bench, MakeFat(work), "fat32", failures)
        Check(bench, MakeFatFirstCluster(work), "fat12-first-cluster", failures)
        ntfs = MakeNtfs(work, os.path.join(fixtures, "ntfs-fixture"))
        Check(bench, ntfs, "ntfs", failures)
        # The map unreadable: the live files' runs tell, and nobody holds A's, B's or C's
        # clusters now; the collision still marks them.
        ntfs.bad = NtfsBitmapSectors(ntfs.path)
        Check(bench, ntfs, "ntfs-bitmap-unreadable", failures)
        ext = MakeExt(work, "taken.ext3", False)
        Check(bench, ext, "ext3-taken", failures)
        Check(bench, MakeExt(work, "freed.ext3", True), "ext3-freed", failures)
        # Nothing vouches for K's blocks either: it may be warned, but never written wrong.
        ext.bad = ExtBitmapSectors(ext.path)
        ext.lost_warnings = {OVERWRITTEN, UNVERIFIED}
        ext.kept = set()
        Check(bench, ext, "ext3-bitmap-unreadable", failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures[:60]:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("no file whose clusters were taken passed off as recovered; the others exact")


if __name__ == "__main__":
    main()
