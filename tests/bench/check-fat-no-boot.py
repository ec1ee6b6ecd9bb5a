#!/usr/bin/env python3
"""FAT12 and FAT16 keep no copy of their boot sector. mkfs.fat makes a FAT16 volume and a FAT12
floppy; mcopy fills each with a folder of hundreds of one-cluster files (so that whole sectors
inside the FAT hold nothing but end-of-chain marks and begin as a FAT's first sector nearly
does), a fragmented file, a file in the root folder and a second folder, and mdel deletes a file.
A copy of each image has its boot sector zeroed. rvd-bench's whole-disk scan of the copy must
give back what it gives back from the whole image: every file under the same path with the same
bytes (the FATs, found before the root folder, give the cluster chains; the root folder, between
the second FAT and the data area, gives the names of its folders).

Usage: check-fat-no-boot.py RVD_BENCH
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", LC_ALL="C.UTF-8", TZ="UTC")


def Run(args):
    subprocess.run(args, check=True, env=MTOOLS_ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def Write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def MakeImage(work, name, bits, sectors, files):
    """The volume image; files of the folder "Many" is how many one-cluster files it holds."""
    rnd = random.Random(name)
    image = os.path.join(work, name)
    with open(image, "wb") as f:
        f.truncate(sectors * 512)
    Run(["mkfs.fat", "--invariant", "-F", str(bits), image])
    source = os.path.join(work, name + ".src")
    os.mkdir(source)
    for i in range(files):
        Write(os.path.join(source, "one %03d.bin" % i), bytes(rnd.getrandbits(8) for _ in range(100)))
    Run(["mmd", "-i", image, "::/Many", "::/Other"])
    Run(["mcopy", "-i", image] + [os.path.join(source, n) for n in sorted(os.listdir(source))] + ["::/Many/"])
    # A file in the root folder, and one whose clusters a deleted file's hole splits in two.
    Write(os.path.join(work, "top.bin"), bytes(rnd.getrandbits(8) for _ in range(30000)))
    Run(["mcopy", "-i", image, os.path.join(work, "top.bin"), "::/top.bin"])
    Write(os.path.join(work, "gap.bin"), bytes(rnd.getrandbits(8) for _ in range(3000)))
    Run(["mcopy", "-i", image, os.path.join(work, "gap.bin"), "::/Other/gap.bin"])
    Write(os.path.join(work, "after.bin"), bytes(rnd.getrandbits(8) for _ in range(1000)))
    Run(["mcopy", "-i", image, os.path.join(work, "after.bin"), "::/Other/after.bin"])
    Run(["mdel", "-i", image, "::/Other/gap.bin"])
    Write(os.path.join(work, "split.bin"), bytes(rnd.getrandbits(8) for _ in range(20000)))
    Run(["mcopy", "-i", image, os.path.join(work, "split.bin"), "::/Other/split.bin"])
    Run(["mdel", "-i", image, "::/Many/one 007.bin"])
    return image


def Copied(bench, image, failures):
    """{path below the run's volume folder: sha256} of a whole-disk scan's copy-out."""
    target = image + ".copy"
    run = subprocess.run([bench, image, "--mode", "disk", "--copy-to", target], capture_output=True, text=True,
                         timeout=300)
    if run.returncode != 0:
        failures.append("%s: rvd-bench failed (%d):\n%s" % (os.path.basename(image), run.returncode,
                                                            run.stderr[-1500:]))
        return {}
    found = {}
    for folder, _, files in os.walk(target):
        if folder == target:
            continue  # beside the run folder only its report
        for name in files:
            path = os.path.relpath(os.path.join(folder, name), target)
            # Recovered <date>/<volume>/... : the volume's own folder names differ (label, number).
            parts = path.split(os.sep)[2:]
            with open(os.path.join(folder, name), "rb") as f:
                found["/".join(parts)] = hashlib.sha256(f.read()).hexdigest()
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-fat-no-boot.py RVD_BENCH")
    bench = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name, bits, sectors, files in [("fat16.img", 16, 65536, 600), ("fat12.img", 12, 2880, 300)]:
            image = MakeImage(work, name, bits, sectors, files)
            damaged = image + ".no-boot.img"
            with open(image, "rb") as f:
                data = bytearray(f.read())
            data[0:512] = bytes(512)
            Write(damaged, data)
            whole, zeroed = Copied(bench, image, failures), Copied(bench, damaged, failures)
            if len(whole) < files + 2:
                failures.append("%s: the whole image gives back %d files" % (name, len(whole)))
            for path, sha in sorted(whole.items()):
                if zeroed.get(path) != sha:
                    failures.append("%s: %s does not come back %s" % (
                        name, path, "with its bytes" if path in zeroed else "under its path"))
            for path in sorted(set(zeroed) - set(whole)):
                failures.append("%s: %s comes back from the zeroed boot sector only" % (name, path))
            print("%s: %d files from the whole image, %d from the one without its boot sector" %
                  (name, len(whole), len(zeroed)))
    for failure in failures[:40]:
        print("FAIL " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
