#!/usr/bin/env python3
"""rvd-bench takes its scan settings from the program's options file ("Option.ini" in the working
directory, where the program keeps it when its folder can be written), the program's defaults for
what the file does not hold, and its own flags over both:

- no options file: the whole-disk scan reads the disk through and finds the files;
- "/DiskScan/FullScan" 0: on a disk whose partitions the table still lists nothing lost is found
  and nothing more is read; rvd-bench finds no file and says why (exit 1), not that there is
  nothing on the disk;
- the same option on a disk whose table entries were wiped (FAT32 at 1 MiB): the lost partitions
  are found, and their files;
- "/Partition/Maxlimit" from the file, and --partition-limit over it;
- the usage names the options file.

Usage: check-bench-options.py RVD_BENCH LISTED_IMAGE WIPED_IMAGE
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def Run(bench, folder, args, options=None):
    path = os.path.join(folder, "Option.ini")
    if os.path.exists(path):
        os.remove(path)
    if options is not None:
        with open(path, "w") as f:
            f.write(options)
    env = dict(os.environ)
    for name in ("RAVENDO_LOG_FILE", "RAVENDO_RESULT_DB", "RVD_BENCH_KEEP_STORE"):
        env.pop(name, None)
    run = subprocess.run([bench] + args, cwd=folder, env=env, capture_output=True, text=True, timeout=120)
    lines = [l for l in run.stdout.splitlines() if l.startswith("{")]
    return run.returncode, (json.loads(lines[-1]) if lines else None), run.stderr


def main():
    bench, listed, wiped = sys.argv[1:4]
    folder = tempfile.mkdtemp(prefix="rvd-bench-options-")
    failures = []
    try:
        code, figures, err = Run(bench, folder, [listed, "--mode", "disk"])
        if code != 0 or not figures or not figures["files"]:
            failures.append("no options file: the whole-disk scan should find the files (exit %d):\n%s" % (code, err))
        if "full scan on" not in err:
            failures.append("no options file: the full scan should be on:\n%s" % err)

        off = "[DiskScan]\nFullScan=0\n"
        code, figures, err = Run(bench, folder, [listed, "--mode", "disk"], off)
        if code != 1 or (figures and figures["files"]):
            failures.append("full scan off: no file and exit 1 expected (exit %d, %s)" % (code, figures))
        if "full scan of the disk is turned off" not in err or "/DiskScan/FullScan" not in err:
            failures.append("full scan off: rvd-bench should say why it found nothing:\n%s" % err)
        if "nothing was found on" in err:
            failures.append("full scan off: 'nothing was found' claims the disk was read:\n%s" % err)

        code, figures, err = Run(bench, folder, [wiped, "--mode", "disk"], off)
        if code != 0 or not figures or not figures["files"]:
            failures.append("full scan off, table wiped: the lost partitions at 1 MiB should be found (exit %d):\n%s"
                            % (code, err))

        limit = "[Partition]\nMaxlimit=1\n"
        code, figures, err = Run(bench, folder, [listed, "--mode", "disk"], limit)
        if not figures or figures["partition_limit"] != 1:
            failures.append("the partition limit should come from the options file: %s\n%s" % (figures, err))
        code, figures, err = Run(bench, folder, [listed, "--mode", "disk", "--partition-limit", "3"], limit)
        if not figures or figures["partition_limit"] != 3:
            failures.append("--partition-limit should override the options file: %s\n%s" % (figures, err))

        code, figures, err = Run(bench, folder, ["--no-such-flag"])
        if code != 2 or "Option.ini" not in err or "override" not in err:
            failures.append("the usage should name the options file and the flags that override it:\n%s" % err)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))
    print("rvd-bench reads the program's options, and its flags override them")


if __name__ == "__main__":
    main()
