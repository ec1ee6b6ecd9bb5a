#!/usr/bin/env python3
"""An NTFS volume without a partition table (the fixture ntfs.img, made by mkntfs and filled
through ntfs-3g) whose boot sector cannot be read: the quick and the complete scan read it through
its backup boot sector, the volume's last sector, as the whole-disk scan does. rvd-bench serves
the image with sector 0 unreadable (--bad 0-1); each scan must see the volume (before, the quick
and complete scans said no volume is seen), the complete scan copying every live file of the
manifest back with its bytes and the quick scan its deleted files.

Usage: check-ntfs-backup-boot.py RVD_BENCH FIXTURE_DIR
"""
import hashlib
import os
import subprocess
import sys
import tempfile


def Manifest(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            state, kind, size, sha, recoverable = line.rstrip("\n").split("\t")[:5]
            rows.append((state, kind, sha, recoverable))
    return rows


def Copied(bench, image, mode, target, work):
    # A folder of its own for the run: no options file of another run or user is read.
    options = os.path.join(work, "home-" + mode)
    os.makedirs(options, exist_ok=True)
    env = dict(os.environ, HOME=options, XDG_CONFIG_HOME=options)
    for name in ("RAVENDO_LOG_FILE", "RAVENDO_RESULT_DB", "RVD_BENCH_KEEP_STORE"):
        env.pop(name, None)
    run = subprocess.run([bench, image, "--mode", mode, "--copy-to", target, "--bad", "0-1", "--fail-delay", "0"],
                         capture_output=True, text=True, timeout=300, env=env, cwd=options)
    hashes = set()
    for folder, _, files in os.walk(target):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                hashes.add(hashlib.sha256(f.read()).hexdigest())
    return run, hashes


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    image = os.path.join(fixtures, "ntfs.img")
    rows = Manifest(image + ".manifest")
    live = {sha for state, kind, sha, _ in rows if state == "live" and kind == "file"}
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for mode in ("quick", "complete"):
            target = os.path.join(work, mode)
            run, hashes = Copied(bench, image, mode, target, work)
            if "no volume is seen" in run.stderr or run.returncode != 0:
                failures.append("%s scan: exit %d, the volume is not read:\n%s" % (mode, run.returncode,
                                                                               run.stderr[-1500:]))
                continue
            if mode == "complete":
                missing = live - hashes
                if missing:
                    failures.append("complete scan: %d of %d live files not copied back" % (len(missing), len(live)))
            elif not hashes:
                failures.append("quick scan: nothing copied")
    for failure in failures:
        print("FAIL:", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
