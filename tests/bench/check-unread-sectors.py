#!/usr/bin/env python3
"""What the disk could not give is told at the end of rvd-bench's scan, on standard error and in
the JSON line, and in the copy-out's report file.

Usage: check-unread-sectors.py RVD_BENCH FAT32_IMAGE MANIFEST

The FAT32 fixture (a volume from sector 0) is scanned complete with the first cluster of its
folder /Documents unreadable (--bad) and copied out: standard error names disk 0, how many
sectors in how many stretches, and the folder; the JSON line gives the stretches, the sectors and
the folders whose entries could not all be read; the report file beside the run folder says that
folders and files may be missing. The same scan of the sound image says none of it, with zeros in
the JSON line.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile


def Run(args):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or len(lines) != 1:
        sys.exit("%s exited with %d:\n%s%s" % (" ".join(args[1:]), proc.returncode, proc.stdout, proc.stderr))
    return json.loads(lines[0]), proc.stderr


def Reports(folder):
    text = ""
    for name in os.listdir(folder):
        if "report" in name:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
    return text


def main():
    bench, image, manifest = sys.argv[1:4]
    with open(image, "rb") as f:
        boot = f.read(512)
    reserved, = struct.unpack_from("<H", boot, 14)
    fats = boot[16]
    fat_sectors, = struct.unpack_from("<I", boot, 36)
    per_cluster = boot[13]
    cluster = None
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if not line.startswith("#") and len(fields) == 9 and fields[1] == "dir" and fields[8] == "/Documents":
                cluster = int(fields[7])
    if cluster is None:
        sys.exit("no /Documents in " + manifest)
    first = reserved + fats * fat_sectors + (cluster - 2) * per_cluster
    bad = "%d-%d" % (first, first + per_cluster)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        sound_out = os.path.join(work, "sound")
        sound, sound_err = Run([bench, image, "--mode", "complete", "--copy-to", sound_out])
        for key in ["unreadable_stretches", "unreadable_sectors", "unreadable_folders", "unreadable_files"]:
            if sound.get(key) != 0:
                failures.append("sound image: %s is %r, not 0" % (key, sound.get(key)))
        if "could not be read" in sound_err:
            failures.append("sound image: standard error speaks of unreadable sectors:\n" + sound_err)
        if "The scan could not read" in Reports(sound_out):
            failures.append("sound image: the report speaks of unreadable sectors")

        out = os.path.join(work, "failing")
        figures, err = Run([bench, image, "--mode", "complete", "--copy-to", out, "--bad", bad])
        said = "%d %s in 1 stretch could not be read" % (per_cluster, "sector" if per_cluster == 1 else "sectors")
        for text in ["rvd-bench: Disk 0", said, "/Documents"]:
            if text not in err:
                failures.append("standard error does not say %r:\n%s" % (text, err))
        expected = {"unreadable_stretches": 1, "unreadable_sectors": per_cluster}
        for key, value in expected.items():
            if figures.get(key) != value:
                failures.append("%s is %r, not %r" % (key, figures.get(key), value))
        if not figures.get("unreadable_folders"):
            failures.append("unreadable_folders is %r: the folder is not counted" % figures.get("unreadable_folders"))
        report = Reports(out)
        for text in ["The scan could not read %d" % per_cluster, "folders whose entries lay there are missing"]:
            if text not in report:
                failures.append("the report does not say %r:\n%s" % (text, report))
    if failures:
        sys.exit("\n".join(failures))
    print("unreadable sectors told on standard error, in the JSON line and in the report")


if __name__ == "__main__":
    main()
