#!/usr/bin/env python3
"""rvd-bench given what is no disk image, or an image in which the scan asked for has nothing to
work on: each case must end with a non-zero exit and a line on standard error that names the
cause; and --deleted-only copies the carved files too (they are lost files).

Usage: check-bench-inputs.py RVD_BENCH MBR_IMAGE CARVING_IMAGE
  MBR_IMAGE      a disk with an MBR whose partitions reach its end (cut short here)
  CARVING_IMAGE  a raw image that holds carved files and no file system
"""
import os
import shutil
import subprocess
import sys
import tempfile


def Run(bench, args):
    run = subprocess.run([bench] + args, capture_output=True, text=True, timeout=300)
    return run.returncode, run.stderr


def CountFiles(top):
    return sum(len(files) for _, _, files in os.walk(top))


def main():
    bench, mbr, carving = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="rvd-bench-inputs-")
    failures = []
    try:
        def Make(name, data):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        empty = Make("empty.img", b"")
        one = Make("one.img", b"\x55")
        zeros = Make("zeros.img", bytes(1 << 20))
        folder = os.path.join(work, "folder.img")
        os.mkdir(folder)
        with open(mbr, "rb") as f:
            whole = f.read()
        # Cut inside the last partition, at a sector boundary and inside a sector.
        cut = Make("cut.img", whole[:len(whole) // 512 * 512 // 3 // 512 * 512])
        cut_sector = Make("cut-sector.img", whole[:len(whole) // 3 // 512 * 512 + 100])
        # (image, options, exit status wanted, words the message must hold)
        cases = [
            (empty, ["--mode", "complete"], 2, ["empty"]),
            (one, ["--mode", "disk"], 2, ["1 byte long", "less than one 512-byte sector"]),
            (folder, ["--mode", "quick"], 2, ["is a folder"]),
            (os.path.join(work, "missing.img"), [], 2, ["cannot open"]),
            (zeros, ["--mode", "complete"], 1, ["no volume is seen", "--mode disk"]),
            (zeros, ["--mode", "quick"], 1, ["no volume is seen", "--mode disk"]),
            (zeros, ["--mode", "disk"], 1, ["nothing was found", "no file system and no file"]),
            (cut, ["--mode", "quick"], 1, ["is truncated", "runs to sector", "ends at sector"]),
            (cut_sector, ["--mode", "disk"], 1, ["is truncated"]),
        ]
        for image, options, want, words in cases:
            code, err = Run(bench, [image] + options)
            what = "%s %s" % (os.path.basename(image), " ".join(options))
            if code != want:
                failures.append("%s: exit %d, wanted %d\n%s" % (what, code, want, err))
            for word in words:
                if word not in err:
                    failures.append("%s: no \"%s\" on standard error:\n%s" % (what, word, err))

        # Carved files are lost files: --deleted-only copies every one of them.
        counts = {}
        for name, extra in (("all", []), ("lost", ["--deleted-only"])):
            target = os.path.join(work, name)
            code, err = Run(bench, [carving, "--mode", "disk", "--carve", "--copy-to", target] + extra)
            if code != 0:
                failures.append("carving %s: exit %d\n%s" % (name, code, err))
            counts[name] = CountFiles(target) if os.path.isdir(target) else 0
        if counts["all"] == 0 or counts["lost"] != counts["all"]:
            failures.append("carving: %d files copied with --deleted-only, %d without" % (counts["lost"], counts["all"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("every case said why")


if __name__ == "__main__":
    main()
