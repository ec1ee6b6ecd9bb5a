#!/usr/bin/env python3
"""Carves a raw image of files that the programs writing each format wrote (bench/
make-tool-samples.py, laid out by bench/make-tool-image.py at 512- and 4096-byte boundaries with
random bytes between) through the whole chain (rvd-bench --mode disk --carve --copy-to), and
checks that every one of them was copied out with its exact bytes.

The samples are made once into WORK and kept there while the sample script is unchanged.

Usage: check-tool-carve.py RVD_BENCH WORK
"""
import hashlib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_DIR = os.path.join(HERE, "..", "..", "bench")
MAKE_SAMPLES = os.path.join(BENCH_DIR, "make-tool-samples.py")
MAKE_IMAGE = os.path.join(BENCH_DIR, "make-tool-image.py")
# Two files of each kind per program.
COUNT = "2"


def Samples(work):
    with open(MAKE_SAMPLES, "rb") as f:
        want = hashlib.sha256(f.read() + COUNT.encode()).hexdigest()
    stamp = os.path.join(work, "samples.stamp")
    listing = os.path.join(work, "samples.list")
    if os.path.exists(stamp) and open(stamp).read() == want and os.path.exists(listing):
        return listing
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(listing, "w") as out:
        subprocess.run([sys.executable, MAKE_SAMPLES, os.path.join(work, "samples"), COUNT], stdout=out,
                       check=True, timeout=1500)
    with open(stamp, "w") as f:
        f.write(want)
    return listing


def main():
    bench, work = sys.argv[1:3]
    listing = Samples(os.path.abspath(work))
    image = os.path.join(work, "tools.img")
    manifest = os.path.join(work, "tools.manifest")
    subprocess.run([sys.executable, MAKE_IMAGE, listing, image, manifest], check=True)
    target = os.path.join(work, "copied")
    shutil.rmtree(target, ignore_errors=True)
    run = subprocess.run([bench, image, "--mode", "disk", "--carve", "--copy-to", target],
                         capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        sys.exit("rvd-bench failed:\n" + run.stderr)
    copied = set()
    for folder, _, names in os.walk(target):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                copied.add(hashlib.sha256(f.read()).hexdigest())
    shutil.rmtree(target, ignore_errors=True)
    missing = []
    total = 0
    for line in open(manifest):
        offset, size, sha, fmt, path = line.split(None, 4)
        total += 1
        if sha not in copied:
            missing.append("%s %s (%s bytes at %s)" % (fmt, os.path.basename(path.strip()), size, offset))
    if missing:
        sys.exit("%d of %d files not copied out byte for byte:\n  %s" % (len(missing), total, "\n  ".join(missing)))
    print("all %d files copied out byte for byte" % total)


if __name__ == "__main__":
    main()
