#!/usr/bin/env python3
"""Continue Recovery from the command line: rvd-bench scans a copy of a fixture image and keeps its
result store, then copies the store's files out again (--from-store) with other disk tables: the
same image gives every file; another image under the scanned disk's number (the disks
renumbered), no disk at all, or the image file removed, gives no file, an error line that says
which disk and why, and the report with that reason in the target.

Usage: check-store-disks.py RVD_BENCH IMAGE OTHER_IMAGE
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def bench(args, store=None):
    env = dict(os.environ)
    if store is not None:
        env["RVD_BENCH_KEEP_STORE"] = store
    return subprocess.run(args, capture_output=True, text=True, timeout=120, env=env)


def entries(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.join(root, name) for name in dirs + files]
    return found


def main():
    rvd_bench, image, other = sys.argv[1:4]
    work = os.path.realpath(tempfile.mkdtemp(prefix="rvd-store-disks-"))
    failures = []
    try:
        scanned = os.path.join(work, "a.img")
        another = os.path.join(work, "b.img")
        shutil.copyfile(image, scanned)
        shutil.copyfile(other, another)
        store = os.path.join(work, "results.db")
        run = bench([rvd_bench, scanned, "--mode", "quick"], store)
        if run.returncode != 0:
            sys.exit("the scan failed:\n" + run.stderr)

        def copy_out(name, disks):
            target = os.path.join(work, name)
            args = [rvd_bench, "--from-store", store, "--copy-to", target]
            if disks:
                args.append(":".join(disks))
            return bench(args), target

        run, target = copy_out("same", [scanned])
        stored = json.loads(run.stdout.strip().splitlines()[-1])["files"] if run.stdout.strip() else 0
        # Beside the run folder only its report.
        written = [path for path in entries(target) if os.path.isfile(path) and os.path.dirname(path) != target]
        if run.returncode != 0 or stored == 0 or len(written) != stored:
            failures.append("the same disk: exit %d, %d stored, %d written\n%s" % (run.returncode, stored,
                                                                                  len(written), run.stderr))

        cases = [
            ("renumbered", [another, scanned],
             'disk 0 is now "%s", not "%s", which was scanned; "%s" is disk 1 now' % (another, scanned, scanned)),
            ("no disk", [], 'disk 0 ("%s" when it was scanned) is not on this machine now' % scanned),
        ]
        def nothing_but_report(target, why):
            # A copy-out that wrote nothing keeps its report in the target, with the reason in it.
            found = entries(target)
            reports = [path for path in found if path.endswith(" report.txt")]
            if len(found) != 1 or len(reports) != 1:
                return False
            with open(reports[0], encoding="utf-8", errors="replace") as report:
                return why in report.read()

        for name, disks, why in cases:
            run, target = copy_out(name, disks)
            if run.returncode == 0 or not nothing_but_report(target, why) or why not in run.stderr:
                failures.append("%s: exit %d, %d entries written, stderr:\n%s" % (name, run.returncode,
                                                                                 len(entries(target)), run.stderr))
        os.remove(scanned)
        run, target = copy_out("removed", [scanned])
        why = 'disk 0 ("%s") cannot be opened now' % scanned
        if run.returncode == 0 or not nothing_but_report(target, why) or why not in run.stderr:
            failures.append("removed: exit %d, %d entries written, stderr:\n%s" % (run.returncode,
                                                                                 len(entries(target)), run.stderr))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))
    print("a kept store is copied out only from the disk it was scanned on")


if __name__ == "__main__":
    main()
