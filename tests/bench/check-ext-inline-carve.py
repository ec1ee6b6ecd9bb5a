#!/usr/bin/env python3
"""Runs rvd-bench --mode complete --carve with a copy-out on EXT2/EXT3 volumes made again over
files that mke2fs -d had written with their indirect blocks inline, and checks that every file is
copied out byte for byte, and that every carved PNG copied is one of them (none is copied with the
map blocks inside it).

Usage: check-ext-inline-carve.py RVD_BENCH SAMPLES IMAGE...
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

PNG_FOLDER = "Portable Network Graphic file"


def main():
    bench, samples = sys.argv[1:3]
    images = sys.argv[3:]
    wanted = {}
    with open(samples) as lines:
        for line in lines:
            size, sha, name = line.split()
            wanted[sha] = name
    failures = []
    for image in images:
        target = tempfile.mkdtemp(prefix="rvd-ext-inline-")
        try:
            # The samples run to 19 MB: the carved-file size limit is raised in the options, as a
            # user does in the program (its default is 5000000 bytes).
            with open(os.path.join(target, "Option.ini"), "w") as options:
                options.write("[RAW]\nFileSize=50000000\n")
            run = subprocess.run([bench, image, "--mode", "complete", "--carve", "--copy-to",
                                  os.path.join(target, "out")],
                                 capture_output=True, text=True, timeout=300, cwd=target)
            if run.returncode != 0:
                failures.append("%s: rvd-bench failed:\n%s" % (image, run.stderr))
                continue
            found = set()
            for folder, _, files in os.walk(target):
                if os.path.basename(folder) != PNG_FOLDER and not folder.endswith(os.sep + PNG_FOLDER):
                    continue
                for name in files:
                    with open(os.path.join(folder, name), "rb") as f:
                        sha = hashlib.sha256(f.read()).hexdigest()
                    if sha not in wanted:
                        failures.append("%s: %s is no sample's bytes" % (image, name))
                    found.add(sha)
            for sha, name in wanted.items():
                if sha not in found:
                    failures.append("%s: %s not copied out with its bytes" % (os.path.basename(image), name))
        finally:
            shutil.rmtree(target, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))
    print("every file carved byte for byte from %d images" % len(images))


if __name__ == "__main__":
    main()
