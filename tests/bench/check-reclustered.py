#!/usr/bin/env python3
"""Scans reclustered.img (an NTFS and a FAT32 partition, each formatted again with another
cluster size over earlier files) through rvd-bench, a complete scan of each partition and a
whole-disk scan, copying out every file found. An old file may be listed only under the
geometry that wrote it: every copy that bears an old file's name holds that file's bytes. Left
out are the files that the expect lists do not promise (data written over by the new format,
holes that later files took) and, on FAT, fragmented files: the old FAT that chained their
pieces is gone with the new format.

Usage: check-reclustered.py RVD_BENCH IMAGE
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def OldFiles(image):
    """Name -> (set of SHA-256 promised, whether some file of that name is not promised)."""
    files = {}
    for index, fat in ((1, False), (2, True)):
        with open("%s.p%d.expect" % (image, index), encoding="utf-8") as lines:
            for line in lines:
                if line.startswith("#"):
                    continue
                state, kind, _, sha, recoverable, fragmented, _, _, path = line.rstrip("\n").split("\t")
                if kind != "file":
                    continue
                promised, unpromised = files.get(os.path.basename(path), (set(), False))
                if recoverable == "no" or (fat and fragmented == "yes"):
                    unpromised = True
                else:
                    promised.add(sha)
                files[os.path.basename(path)] = (promised, unpromised)
    return files


def main():
    bench, image = sys.argv[1:3]
    old = OldFiles(image)
    work = tempfile.mkdtemp(prefix="rvd-reclustered-")
    failures = []
    try:
        for mode in ("complete", "disk"):
            target = os.path.join(work, mode)
            run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target], capture_output=True, text=True,
                                 timeout=300)
            if run.returncode != 0:
                failures.append("%s: rvd-bench failed:\n%s" % (mode, run.stderr))
                continue
            good = 0
            for folder, _, names in os.walk(target):
                for name in names:
                    if name not in old:
                        continue
                    promised, unpromised = old[name]
                    with open(os.path.join(folder, name), "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    if digest in promised:
                        good += 1
                    elif not unpromised:
                        failures.append("%s: %s holds other bytes than the old file's" %
                                        (mode, os.path.relpath(os.path.join(folder, name), target)))
            # The complete scan of each partition brings the old files back under their own
            # geometry: most of both file systems' files.
            if mode == "complete" and good < 80:
                failures.append("complete: only %d old files copied with their bytes\n%s" % (good, run.stderr))
        if failures:
            sys.exit("\n".join(failures))
        print("every old file listed holds its own bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
