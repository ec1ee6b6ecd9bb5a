#!/usr/bin/env python3
"""A FAT volume quick-formatted over its files: mkfs.fat makes a FAT16 and a FAT32 volume, mcopy
fills each with a folder of long names (many of them split across two clusters of the folder,
some files empty) and a second folder, and mkfs.fat formats the volume again with the same
geometry: new, empty FATs and root, the old folders and files untouched. rvd-bench's complete
scan copies out every file it finds. Every file must come back under its long name, with its
bytes, and the files of one folder in one folder: none under its 8.3 name, none in
"Lost Folders", no empty file left out.

Usage: check-fat-quick-format.py RVD_BENCH
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

NAMES = 800


def MakeSource(top):
    """Writes the files to copy; returns {folder: {name: sha256}}."""
    rnd = random.Random("quick format")
    want = {"names": {}, "other": {}}
    for folder in want:
        os.mkdir(os.path.join(top, folder))
    for i in range(NAMES):
        size = 0 if i % 40 == 7 else rnd.randint(1, 3000)
        name = "Long file name number %04d %s.txt" % (i, "x" * (i % 23))
        data = bytes(rnd.getrandbits(8) for _ in range(size))
        with open(os.path.join(top, "names", name), "wb") as f:
            f.write(data)
        want["names"][name] = hashlib.sha256(data).hexdigest()
    for i in range(40):
        name = "note %02d.txt" % i
        data = ("note %d\n" % i).encode() * (i + 1)
        with open(os.path.join(top, "other", name), "wb") as f:
            f.write(data)
        want["other"][name] = hashlib.sha256(data).hexdigest()
    return want


def Check(bench, image, want, failures):
    target = image + ".copy"
    run = subprocess.run([bench, image, "--mode", "complete", "--copy-to", target], capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0:
        failures.append("%s: rvd-bench failed (%d):\n%s" % (os.path.basename(image), run.returncode, run.stderr))
        return
    found = {}  # name -> [(folder, sha256)]
    for folder, _, files in os.walk(target):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                found.setdefault(name, []).append((folder, hashlib.sha256(f.read()).hexdigest()))
    for source, files in want.items():
        folders = set()
        for name, sha in files.items():
            copies = found.get(name, [])
            if [c for c in copies if c[1] == sha] == []:
                failures.append("%s: %s/%s: %s" % (os.path.basename(image), source, name,
                                                   "not found" if not copies else "wrong bytes"))
                continue
            folders.update(c[0] for c in copies if c[1] == sha)
            if any("Lost Folders" in c[0] for c in copies):
                failures.append("%s: %s/%s lies in Lost Folders" % (os.path.basename(image), source, name))
        if len(folders) > 1:
            failures.append("%s: the files of %s lie in %d folders" % (os.path.basename(image), source, len(folders)))


def main():
    bench = sys.argv[1]
    work = tempfile.mkdtemp(prefix="rvd-fat-quick-format-")
    failures = []
    try:
        source = os.path.join(work, "source")
        os.mkdir(source)
        want = MakeSource(source)
        for bits, size_mb in ((16, 64), (32, 300)):
            image = os.path.join(work, "fat%d.img" % bits)
            with open(image, "wb") as f:
                f.truncate(size_mb << 20)
            fmt = ["mkfs.fat", "--invariant", "-F", str(bits), "-s", "2", "-n", "QUICK", "-i", "51c4f0%02d" % bits,
                   image]
            subprocess.run(fmt, check=True, capture_output=True)
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            subprocess.run(["mcopy", "-i", image, "-s", os.path.join(source, "names"), os.path.join(source, "other"),
                            "::"], check=True, env=env)
            # The quick format: the same geometry, new FATs and root, nothing else written.
            subprocess.run(fmt, check=True, capture_output=True)
            Check(bench, image, want, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures[:40]:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("every file back under its name, with its bytes, in its folder")


if __name__ == "__main__":
    main()
