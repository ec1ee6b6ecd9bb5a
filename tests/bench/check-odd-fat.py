#!/usr/bin/env python3
"""FAT volumes of shapes that fsck.fat, mtools or Linux read, and that rvd-bench must read too,
each file given back once with its bytes, and its words and exit status matching what it found:

  small-fat32  mkfs.fat -F 32 -S 2048 on 576 KiB: a FAT32 by its boot sector (32-bit FAT size,
               root cluster) of 254 clusters, far below the 65525 of the cluster-count rule.
               mtools takes such a volume for FAT12 and will not write into it, and there is no
               other Debian tool that does without a mount, so its folder and files are written
               here the way mkfs.fat left the root: entries, FAT chains, FSInfo counts; fsck.fat
               then lists them and finds nothing to mend.
  colon-name   mtools writes a file whose long name is test_encrypted.txt.PFILE (4,112 bytes),
               in the root and in a folder; the one byte '~' of each 8.3 name becomes ':', as an
               encrypting program leaves it, and the checksum byte of each long-name entry is
               made that of the new 8.3 name (the checksum covers the 8.3 bytes). mtools still
               lists and copies both.
  mbr-fat32    mkfs.fat --mbr=yes: the boot sector also holds a partition table whose one entry
               starts at sector 0, the volume itself. One volume, each file once.
  empty        mkfs.fat alone: the whole-disk and complete scans name the volume and say it
               holds no file, exit status 0 (not "no file system").
  dots         a folder whose "." and ".." entries are damaged (renamed; overwritten) while its
               own entry in the root is intact: its files come back under its name, in every
               mode, not under "Lost Folders".
  all-empty    files of 0 bytes only, in the root and in a folder: listed and copied.

Usage: check-odd-fat.py RVD_BENCH
"""
import collections
import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", LC_ALL="C.UTF-8", TZ="UTC",
                  SOURCE_DATE_EPOCH="1500000000")


def Run(args):
    return subprocess.run(args, check=True, env=MTOOLS_ENV, capture_output=True, text=True).stdout


def Write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def Blob(name, size):
    rnd = random.Random(name)
    return bytes(rnd.getrandbits(8) for _ in range(size))


def Sha(data):
    return hashlib.sha256(data).hexdigest()


def Blank(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def MCopy(work, image, files):
    """Writes {path: bytes} with mtools (folders first), returns the same map."""
    for path in sorted(files):
        folder = os.path.dirname(path)
        if folder:
            subprocess.run(["mmd", "-D", "s", "-i", image, "::/" + folder], env=MTOOLS_ENV, capture_output=True)
        host = os.path.join(work, "host-" + os.path.basename(path))
        Write(host, files[path])
        Run(["mcopy", "-i", image, host, "::/" + path])
    return files


# ----- the images -----------------------------------------------------------------------------

def SmallFat32(work):
    image = os.path.join(work, "small-fat32.img")
    Blank(image, 288 * 2048)
    subprocess.run(["mkfs.fat", "--invariant", "-F", "32", "-S", "2048", "-i", "32002048", "-n", "SMALL32", image],
                   check=True, capture_output=True)
    d = bytearray(open(image, "rb").read())
    bps, spc, res, nfat = struct.unpack_from("<H", d, 11)[0], d[13], struct.unpack_from("<H", d, 14)[0], d[16]
    fatsz, root = struct.unpack_from("<I", d, 36)[0], struct.unpack_from("<I", d, 44)[0]
    csz, data0 = bps * spc, (res + nfat * fatsz) * bps
    clusters = (struct.unpack_from("<H", d, 19)[0] * bps - data0) // csz
    if clusters >= 65525 or fatsz != 1:
        raise RuntimeError("mkfs.fat made %d clusters, a FAT of %d sectors" % (clusters, fatsz))

    def At(cluster):
        return data0 + (cluster - 2) * csz

    def SetFat(cluster, value):
        for k in range(nfat):
            struct.pack_into("<I", d, (res + k * fatsz) * bps + 4 * cluster, value)

    def Entry(name, attr, cluster, size):
        e = bytearray(32)
        e[0:11], e[11] = name, attr
        # 2017-07-14 10:00:00, the same in every date and time field.
        struct.pack_into("<HHHHHHHI", e, 14, 0x5000, 0x4AEE, 0x4AEE, cluster >> 16, 0x5000, 0x4AEE, cluster & 0xFFFF,
                         size)
        return e

    slot = At(root)
    while d[slot] != 0:          # after the volume label entry mkfs.fat wrote
        slot += 32
    d[slot:slot + 32] = Entry(b"TEST       ", 0x10, 3, 0)
    SetFat(3, 0x0FFFFFFF)
    folder = At(3)
    d[folder:folder + 64] = Entry(b".          ", 0x10, 3, 0) + Entry(b"..         ", 0x10, 0, 0)
    files = [(b"1       TXT", 4, b"first file\n", False), (b"2       TXT", 5, Blob("2.TXT", 3600), False),
             (b"\xe5ELETED TXT", 7, Blob("DELETED.TXT", 1300), True)]
    used = 2
    for i, (name, first, data, deleted) in enumerate(files):
        d[folder + 64 + 32 * i:folder + 96 + 32 * i] = Entry(name, 0x20, first, len(data))
        d[At(first):At(first) + len(data)] = data
        count = (len(data) + csz - 1) // csz
        for j in range(count):
            if not deleted:
                SetFat(first + j, first + j + 1 if j + 1 < count else 0x0FFFFFFF)
                used += 1
    fsinfo = struct.unpack_from("<H", d, 48)[0] * bps
    struct.pack_into("<II", d, fsinfo + 488, clusters - used, 7)
    Write(image, d)
    listing = subprocess.run(["fsck.fat", "-n", "-l", image], capture_output=True, text=True)
    if listing.returncode != 0 or "/TEST/2.TXT" not in listing.stdout or "\n  " in listing.stdout:
        raise RuntimeError("fsck.fat does not read small-fat32.img cleanly:\n" + listing.stdout + listing.stderr)
    live = {"TEST/1.TXT": files[0][2], "TEST/2.TXT": files[1][2]}
    return image, live, {"TEST/#ELETED.TXT": files[2][2]}


def ColonName(work):
    image = os.path.join(work, "colon-name.img")
    Blank(image, 8 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "12", "-i", "12003a3a", image])
    files = MCopy(work, image, {"test_encrypted.txt.PFILE": Blob("root", 4112),
                                "Vault/test_encrypted.txt.PFILE": Blob("vault", 4112)})
    d = bytearray(open(image, "rb").read())
    patched = 0
    pos = d.find(b"TEST_E~1PFI")
    while pos >= 0:
        d[pos + 6] = ord(":")
        checksum = 0
        for b in d[pos:pos + 11]:
            checksum = (((checksum & 1) << 7) + (checksum >> 1) + b) & 0xFF
        back = pos - 32
        while d[back + 11] == 0x0F:
            d[back + 13] = checksum
            back -= 32
        patched += 1
        pos = d.find(b"TEST_E~1PFI", pos + 11)
    if patched != 2:
        raise RuntimeError("colon-name.img: %d 8.3 names found to patch" % patched)
    Write(image, d)
    if "test_encrypted.txt.PFILE" not in Run(["mdir", "-i", image, "::/Vault"]):
        raise RuntimeError("mtools does not list the patched name")
    return image, files, {}


def MbrFat32(work):
    image = os.path.join(work, "mbr-fat32.img")
    Blank(image, 40 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "32", "--mbr=yes", "-n", "SELFTABLE", image])
    if "start=           0" not in Run(["sfdisk", "-d", image]):
        raise RuntimeError("mkfs.fat --mbr=yes wrote no entry from sector 0")
    files = MCopy(work, image, {"docs/a.txt": b"a small text\n", "docs/b.bin": Blob("b", 5000),
                                "docs/c.bin": Blob("c", 9000)})
    Run(["mdel", "-i", image, "::/docs/c.bin"])
    return image, {p: files[p] for p in ("docs/a.txt", "docs/b.bin")}, {"docs/#.bin": files["docs/c.bin"]}


def Empty(work):
    image = os.path.join(work, "empty.img")
    Blank(image, 40 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "32", "-n", "EMPTY", image])
    return image, {}, {}


def Dots(work, how):
    image = os.path.join(work, "dots-%s.img" % how)
    Blank(image, 16 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "16", "-s", "4", image])
    files = MCopy(work, image, {"Docs/a.bin": Blob("a", 3000), "Docs/b.bin": Blob("b", 5000),
                                "Docs/c.bin": Blob("c", 7000), "top.txt": b"top\n"})
    Run(["mdel", "-i", image, "::/Docs/c.bin"])
    d = bytearray(open(image, "rb").read())
    pos = d.find(b"DOCS       \x10")
    cluster = struct.unpack_from("<H", d, pos + 26)[0]
    res, nfat, fatsz = struct.unpack_from("<H", d, 14)[0], d[16], struct.unpack_from("<H", d, 22)[0]
    root_sectors = struct.unpack_from("<H", d, 17)[0] * 32 // 512
    at = (res + nfat * fatsz + root_sectors + (cluster - 2) * d[13]) * 512
    if d[at:at + 11] != b".          " or d[at + 32:at + 43] != b"..         ":
        raise RuntimeError("dots-%s.img: Docs does not begin with . and .." % how)
    if how == "renamed":
        # Still entries of a folder by their fields, under other names.
        d[at:at + 11], d[at + 32:at + 43] = b"DOT        ", b"DOTDOT     "
    else:
        d[at:at + 64] = b"\xff" * 64
    Write(image, d)
    return image, {p: files[p] for p in ("Docs/a.bin", "Docs/b.bin", "top.txt")}, {"Docs/#.bin": files["Docs/c.bin"]}


def AllEmpty(work):
    image = os.path.join(work, "all-empty.img")
    Blank(image, 40 << 20)
    Run(["mkfs.fat", "--invariant", "-F", "32", image])
    files = MCopy(work, image, {"empty1.txt": b"", "empty2.txt": b"", "Sub/empty3.txt": b""})
    return image, files, {}


# ----- the runs -------------------------------------------------------------------------------

def Scan(bench, image, mode):
    """(exit status, standard error, JSON, Counter of copied paths, {path: sha256})."""
    target = "%s.%s.copy" % (image, mode)
    run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target], capture_output=True, text=True,
                         timeout=300)
    counts, shas = collections.Counter(), {}
    for folder, _, names in os.walk(target):
        for name in names:
            full = os.path.join(folder, name)
            # Recovered <date>/<volume folder>/...: each result of the scan is copied on its own.
            path = "/".join(os.path.relpath(full, target).split(os.sep)[2:])
            counts[path] += 1
            with open(full, "rb") as f:
                shas[path] = Sha(f.read())
    lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
    return run.returncode, run.stderr, json.loads(lines[-1]) if lines else {}, counts, shas


def Check(bench, name, image, live, deleted, failures):
    for mode in ("quick", "complete", "disk"):
        status, err, result, counts, shas = Scan(bench, image, mode)
        where = "%s, %s scan" % (name, mode)
        print("%s: exit %d, %d files copied" % (where, status, sum(counts.values())))
        if result.get("volumes") != 1:
            failures.append("%s: %s volumes listed" % (where, result.get("volumes")))
        # A quick scan lists deleted files only.
        want = dict(deleted) if mode == "quick" else dict(live, **deleted)
        if not want:
            # Nothing to list: the scan says what it found, and that is no failure.
            if status != 0 or "no file system" in err:
                failures.append("%s: exit %d, says:\n%s" % (where, status, err[-600:]))
            if mode != "quick" and "hold no file" not in err:
                failures.append("%s: does not say the file system holds no file:\n%s" % (where, err[-600:]))
            continue
        if status != 0:
            failures.append("%s: exit %d:\n%s" % (where, status, err[-1000:]))
        for path, data in sorted(want.items()):
            if counts[path] == 0:
                failures.append("%s: %s is not given back (got %s)" % (where, path, sorted(counts)))
            elif counts[path] > 1:
                failures.append("%s: %s is given back %d times" % (where, path, counts[path]))
            elif shas[path] != Sha(data):
                failures.append("%s: %s comes back with other bytes" % (where, path))
        for path in sorted(counts):
            if path.startswith("Lost Folders/") or "/Lost Folders/" in path:
                failures.append("%s: %s is a lost file" % (where, path))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-odd-fat.py RVD_BENCH")
    bench = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        makers = [("small-fat32", SmallFat32), ("colon-name", ColonName), ("mbr-fat32", MbrFat32), ("empty", Empty),
                  ("dots-renamed", lambda w: Dots(w, "renamed")), ("dots-overwritten", lambda w: Dots(w, "overwritten")),
                  ("all-empty", AllEmpty)]
        for name, make in makers:
            image, live, deleted = make(work)
            Check(bench, name, image, live, deleted, failures)
    for failure in failures[:60]:
        print("FAIL " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
