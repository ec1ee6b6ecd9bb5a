#!/usr/bin/env python3
"""Deleted files whose clusters other files now own are never passed off as recovered.

FAT (mkfs.fat, mtools): three files are written and deleted; the volume's next-free hint is
cleared and a new file is written, which takes the first cluster of the first deleted file. The
other two deleted files' clusters stay free.

For each image rvd-bench scans in the quick and the complete mode and copies every file out.
Every file written without a warning must hold the bytes its name held when it was written; the
file whose clusters were reused must either be left out or be named in a warning that says other
files now use its clusters; the deleted files whose clusters were not reused must come back
exact and without a warning.

Usage: check-overwritten.py RVD_BENCH
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

WARNING = re.compile(r'^rvd-bench: copy: "(.*)": written, but other files now use some of its clusters: '
                     r'its bytes may not be its own\.$')
ANY_WARNING = re.compile(r'^rvd-bench: copy: "(.*)": ')


def Run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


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
        host = os.path.join(work, name)
        with open(host, "wb") as f:
            f.write(originals[name])
        Run(["mcopy", "-i", image, host, "::" + name], env=env)
    Run(["mdel", "-i", image, "::A1.TXT", "::B2.TXT", "::E3.TXT"], env=env)
    # FSInfo's next-free hint "unknown": the next file takes the lowest free cluster, A1's first.
    with open(image, "r+b") as f:
        f.seek(1004)
        f.write(b"\xff\xff\xff\xff")
    host = os.path.join(work, "C4.TXT")
    with open(host, "wb") as f:
        f.write(originals["C4.TXT"])
    Run(["mcopy", "-i", image, host, "::D/C4.TXT"], env=env)
    return image, originals, {"A1.TXT"}, {"B2.TXT", "E3.TXT"}


def FatKey(name):
    """A deleted 8.3 name lost its first character: the rest names the file."""
    return name[1:]


def Check(bench, image, originals, reused, kept, key, failures):
    label = os.path.basename(image)
    by_key = {key(name): name for name in originals}
    for mode in ("quick", "complete"):
        target = image + "." + mode
        run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            failures.append("%s %s: rvd-bench failed (%d):\n%s" % (label, mode, run.returncode, run.stderr))
            continue
        warned = set()
        for line in run.stderr.splitlines():
            m = ANY_WARNING.match(line)
            if m is not None:
                warned.add(m.group(1).rsplit("/", 1)[-1])
        marked = {m.group(1).rsplit("/", 1)[-1] for m in map(WARNING.match, run.stderr.splitlines()) if m}
        copied = {}
        for folder, _, names in os.walk(target):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    copied.setdefault(name, []).append(f.read())
        found = set()
        for name, datas in copied.items():
            original = by_key.get(key(name), by_key.get(name))
            if original is None:
                continue
            found.add(original)
            if original in reused:
                if name not in marked:
                    failures.append("%s %s: %s was written without the warning that its clusters are reused"
                                    % (label, mode, name))
                continue
            if name in warned:
                failures.append("%s %s: %s came with a warning although its clusters were not reused"
                                % (label, mode, name))
            if any(d != originals[original] for d in datas):
                failures.append("%s %s: %s was written without a warning but with other bytes" % (label, mode, name))
        for name in kept:
            if name not in found:
                failures.append("%s %s: %s, whose clusters were not reused, did not come back" % (label, mode, name))


def main():
    bench = sys.argv[1]
    work = tempfile.mkdtemp(prefix="rvd-overwritten-")
    failures = []
    try:
        image, originals, reused, kept = MakeFat(work)
        Check(bench, image, originals, reused, kept, FatKey, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures[:40]:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("no reused file passed off as recovered; the others exact")


if __name__ == "__main__":
    main()
