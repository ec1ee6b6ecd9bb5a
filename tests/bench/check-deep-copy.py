#!/usr/bin/env python3
"""A folder chain far deeper than a path can name: bench/make-deep-fat-image.py writes an image of
DEPTH FAT directories nested one in the other (one file in each), rvd-bench scans the whole disk
and copies every file out. Each file must come back in its own folder, at its own depth below
"Deleted Files", with its own bytes; the copy is read back folder by folder through descriptors,
since its paths are longer than the system takes in one piece.

Usage: check-deep-copy.py RVD_BENCH MAKE_DEEP_FAT_IMAGE [DEPTH]
"""
import hashlib
import os
import subprocess
import sys
import tempfile


def ReadBack(top):
    """name -> [(depth below top, sha256)] of every file under top. Each folder is opened from its
    parent's descriptor and closed once listed, so neither path length nor depth limits the walk."""
    found = {}
    pending = [(os.open(top, os.O_RDONLY | os.O_DIRECTORY), 0)]
    while pending:
        fd, depth = pending.pop()
        try:
            for entry in os.scandir(fd):
                if entry.is_dir(follow_symlinks=False):
                    pending.append((os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd),
                                    depth + 1))
                else:
                    with os.fdopen(os.open(entry.name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd), "rb") as f:
                        found.setdefault(entry.name, []).append((depth, hashlib.sha256(f.read()).hexdigest()))
        finally:
            os.close(fd)
    return found


def main():
    bench, maker = sys.argv[1:3]
    depth = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    work = tempfile.mkdtemp(prefix="rvd-deep-copy-")
    failures = []
    try:
        image = os.path.join(work, "deep.img")
        subprocess.run([sys.executable, maker, image, str(depth), "--manifest"], check=True)
        target = os.path.join(work, "copy")
        run = subprocess.run([bench, image, "--mode", "disk", "--copy-to", target], capture_output=True, text=True,
                             timeout=600)
        if run.returncode != 0:
            sys.exit("rvd-bench failed (%d):\n%s" % (run.returncode, run.stderr))
        runs = [name for name in os.listdir(target) if os.path.isdir(os.path.join(target, name))]
        if len(runs) != 1:
            sys.exit("expected one run folder in %s, found %s" % (target, runs))
        top = os.path.join(target, runs[0], "Deleted Files")
        found = ReadBack(top)
        with open(image + ".manifest") as lines:
            for i, line in enumerate(lines):
                sha, _, want_depth = line.split()
                name = "F%06d.TXT" % i
                copies = found.pop(name, [])
                if copies != [(int(want_depth), sha)]:
                    failures.append("%s: expected depth %s and %s, found %s" % (name, want_depth, sha[:12], copies))
        for name in sorted(found):
            failures.append("%s: not a file of the image" % name)
    finally:
        # rm walks a tree of any depth; shutil.rmtree recurses once a level.
        subprocess.run(["rm", "-rf", work])
    for line in failures[:20]:
        print(line)
    if failures:
        sys.exit("%d of %d files wrong" % (len(failures), depth))
    print("all %d files at their depth with their bytes" % depth)


if __name__ == "__main__":
    main()
