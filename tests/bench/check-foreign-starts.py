#!/usr/bin/env python3
"""A deleted photo whose guessed clusters run into another photo's start is never written with
that photo's bytes as its middle.

Each image is a FAT32 volume written by mtools, which allocates next-fit as a camera does (from
FSInfo's next-free hint), with photos written by ImageMagick from noise of their own:
IMG_0001, IMG_0002 ("the other one") and IMG_0003 are written, IMG_0001 is deleted, the hint is
cleared and IMG_0004 is written: it fills IMG_0001's clusters, goes round IMG_0002 and IMG_0003
(live then) and goes on after them. IMG_0002 is deleted and a note takes its directory entry
(nothing names its clusters any more); then IMG_0004 is deleted. Every cluster IMG_0004 had still
holds its bytes, but its walk over the free clusters from its first now runs into IMG_0002's:
- "round": nothing else happens. IMG_0004 comes back exact and without a warning: IMG_0002's
  start shows where it lies, its format how far it reaches, all of it free.
- "cut": a later note takes IMG_0002's second cluster. Where IMG_0002 ends is no longer told by
  free clusters: IMG_0004 ends where IMG_0002 begins, its own bytes up to there and zeros after,
  with a warning that says so.
For clusters of 512 bytes, 4 KiB (read whole) and 8 KiB (only their first sectors read), JPEGs
and PNGs. rvd-bench scans each image (quick, complete, whole-disk scans) and copies every file.

Usage: check-foreign-starts.py RVD_BENCH
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

WARNING = re.compile(r'^.* Copy-out: "(.*)": (.*)$')
CUT = ("written, but another file of its type starts inside the free clusters it was taken to lie in: only its "
       "bytes before there were found, and the rest is zeros.")
# (label, sectors per cluster, format, a later note takes the other photo's second cluster)
CASES = (("round-512-jpg", 1, "jpg", False), ("round-4k-jpg", 8, "jpg", False), ("round-8k-jpg", 16, "jpg", False),
         ("round-512-png", 1, "png", False), ("cut-512-jpg", 1, "jpg", True), ("cut-4k-png", 8, "png", True))
# FSInfo's next-free hint: the sector after the boot sector, at this offset.
FSINFO_NEXT_FREE = 512 + 492


def Run(args, env=None):
    full = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", TZ="UTC")
    full.update(env or {})
    return subprocess.run(args, check=True, capture_output=True, env=full).stdout.decode()


def Photo(work, seed, size, fmt):
    """An image of about size bytes written by ImageMagick from noise of its own."""
    rnd = random.Random(seed)
    side = max(16, int((size / (0.73 if fmt == "jpg" else 3.0)) ** 0.5))
    ppm = os.path.join(work, seed + ".ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (side, side) + rnd.randbytes(side * side * 3))
    out = ppm[:-4] + "." + fmt
    Run(["convert", ppm] + (["-quality", "85"] if fmt == "jpg" else []) + [out])
    with open(out, "rb") as f:
        return f.read()


def Chain(image, name):
    chain = []
    for a, b in re.findall(r"<(\d+)(?:-(\d+))?>", Run(["mshowfat", "-i", image, "::" + name])):
        chain.extend(range(int(a), int(b or a) + 1))
    return chain


def SetHint(image, cluster):
    with open(image, "r+b") as f:
        f.seek(FSINFO_NEXT_FREE)
        f.write(struct.pack("<I", cluster))


def Make(work, label, sectors, fmt, cut):
    image = os.path.join(work, label + ".img")
    cluster = sectors * 512
    with open(image, "wb") as f:
        f.truncate(max(40 << 20, 66000 * cluster + (4 << 20)))
    Run(["mkfs.fat", "--invariant", "-F", "32", "-s", str(sectors), "-i", "f0e1d2c3", image])
    ext = fmt.upper()
    names = ["IMG_%04d.%s" % (n, ext) for n in range(1, 5)]
    sizes = (max(3 * cluster // 2, 8000), max(3 * cluster, 14000), max(2 * cluster, 8000), max(6 * cluster, 40000))
    photos = {name: Photo(work, "%s-%d" % (label, i), size, fmt) for i, (name, size) in enumerate(zip(names, sizes))}
    clock = [1600000000]

    def Write(name, data):
        host = os.path.join(work, "host")
        with open(host, "wb") as f:
            f.write(data)
        os.utime(host, (clock[0], clock[0]))
        Run(["mcopy", "-m", "-i", image, host, "::" + name], env={"SOURCE_DATE_EPOCH": str(clock[0])})
        clock[0] += 60

    for name in names[:3]:
        Write(name, photos[name])
    Run(["mdel", "-i", image, "::" + names[0]])
    SetHint(image, 0xFFFFFFFF)
    Write(names[3], photos[names[3]])
    chain, other = Chain(image, names[3]), Chain(image, names[1])
    if not (chain[0] < other[0] < chain[-1] and other[0] - 1 in chain):
        raise RuntimeError("%s: the photo did not go round the other one: %s, %s" % (label, chain, other))
    Run(["mdel", "-i", image, "::" + names[1]])
    Write("NOTE1.TXT", b"a note that takes the other photo's entry\n")
    if cut:
        # mtools reads the hint as the cluster it gave last and looks on from the next.
        SetHint(image, other[0])
        Write("NOTE2.TXT", b"a note that takes the other photo's second cluster\n")
        if Chain(image, "NOTE2.TXT") != [other[1]]:
            raise RuntimeError("%s: the note did not take the other photo's second cluster" % label)
    Run(["mdel", "-i", image, "::" + names[3]])
    # Bytes of the photo before the other one's start: its clusters before it in its walk.
    before = chain.index(other[0] - 1) + 1 if cut else None
    return image, photos, names[3], before * cluster if cut else None


def Check(bench, work, label, made, failures):
    image, photos, photo, cut_at = made
    by_key = {name[1:]: name for name in photos}
    for mode in ("quick", "complete", "disk"):
        target = os.path.join(work, "%s.%s" % (label, mode))
        log = target + ".log"
        run = subprocess.run([bench, image, "--copy-to", target, "--mode", mode], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, RAVENDO_LOG_FILE=log))
        if run.returncode != 0:
            failures.append("%s %s: rvd-bench failed (%d): %s" % (label, mode, run.returncode, run.stderr))
            continue
        warned = {}
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f.read().splitlines():
                m = WARNING.match(line)
                if m is not None:
                    warned[m.group(1)] = m.group(2)
        seen = False
        for folder, _, files in os.walk(target):
            if folder == target:
                continue
            for name in files:
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, target).split(os.sep, 1)[1]
                original = by_key.get(re.sub(r" \(\d+\)(?=\.[^.]*$)", "", name)[1:])
                if original is None or "Raw Files" in rel:
                    continue
                with open(full, "rb") as f:
                    data = f.read()
                warning = warned.get(rel)
                if warning is None and data != photos[original]:
                    failures.append("%s %s: %s written with other bytes and no warning" % (label, mode, rel))
                if original != photo:
                    continue
                seen = True
                if cut_at is None and (warning is not None or data != photos[photo]):
                    failures.append("%s %s: %s, whose walk goes round the other photo, not exact and unwarned: %s"
                                    % (label, mode, rel, warning))
                if cut_at is not None:
                    if warning != CUT:
                        failures.append("%s %s: %s, cut at the other photo's start, warned: %s" % (label, mode, rel,
                                                                                                 warning))
                    expected = photos[photo][:cut_at] + bytes(len(photos[photo]) - cut_at)
                    if data != expected:
                        failures.append("%s %s: %s does not hold its own bytes up to the other photo's start and "
                                        "zeros after" % (label, mode, rel))
        if not seen:
            failures.append("%s %s: the deleted %s was not written" % (label, mode, photo))


def main():
    bench = sys.argv[1]
    work = tempfile.mkdtemp(prefix="rvd-foreign-starts-")
    failures = []
    try:
        for label, sectors, fmt, cut in CASES:
            Check(bench, work, label, Make(work, label, sectors, fmt, cut), failures)
            for name in os.listdir(work):
                if name.startswith(label):
                    path = os.path.join(work, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures[:60]:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("no deleted photo written with another photo's start as its middle")


if __name__ == "__main__":
    main()
