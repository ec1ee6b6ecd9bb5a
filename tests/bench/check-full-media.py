#!/usr/bin/env python3
"""Full FAT media (tests/fixtures/make-full-media.py: a camera card filled next-fit that wrapped
round, a stick filled through fusefat): what the scan brings back of their deleted files.

rvd-bench scans each image (quick and complete scans) and copies every file out. Of the deleted files whose
clusters were taken by later ones ("overwritten"), and of those whose clusters still hold their
bytes ("intact"), none may be written with other bytes and no warning; of the intact ones, at
least as many as today must come back exact and unwarned: on the card the photo that wrapped round
the card's end, those written round older live photos and a growing folder among them, and the
one written round an older photo deleted after it (its walk over the free clusters meets that
photo's start), and the one written over an older deleted photo's first cluster (that photo's
head is not its own: its claim there is no more than a guess); on the stick all. A whole-disk
scan with carving brings back every intact one, named or carved (PhotoRec: 15 of the card's 16).

With --report, counts instead of checking: intact files back exact, warnings on exact copies
(false) and on wrong ones (true), wrong copies without a warning, per image and scan; and, with
PhotoRec installed, the intact files PhotoRec brings back exact from the same image.

Usage: check-full-media.py RVD_BENCH [IMAGE_DIR] [--report] (without IMAGE_DIR the images are made
into a temporary folder first)
"""
import collections
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

WARNING = re.compile(r'^.* Copy-out: "(.*)": (.*)$')
# Image, scans, intact files that must come back exact and unwarned at least (by their names), and
# intact files that a whole-disk scan with carving must bring back exact at least (under any name,
# carved copies too): every one, more than PhotoRec's 15 of the card's 16.
IMAGES = (("camera-full.img", ("quick", "complete", "disk-carve"), 15, 16),
          ("stick-full.img", ("quick", "complete", "disk-carve"), 10, 10))
# The scans' rvd-bench arguments.
MODES = {"quick": ["--mode", "quick"], "complete": ["--mode", "complete"], "disk-carve": ["--mode", "disk", "--carve"]}


def Deleted(image):
    """sha256 -> (state, path) of the deleted files listed beside the image."""
    files = {}
    with open(image + ".deleted", encoding="utf-8") as f:
        for line in f:
            state, _, sha, path, _ = line.rstrip("\n").split("\t")
            files[sha] = (state, path)
    return files


def Sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def Ravendo(bench, image, mode, work):
    """Counter of outcomes for the deleted files of the image, and the lines that explain the bad ones."""
    target = os.path.join(work, os.path.basename(image) + "." + mode)
    log = target + ".log"
    run = subprocess.run([bench, image, "--copy-to", target, "--deleted-only"] + MODES[mode], capture_output=True,
                         text=True, timeout=600, env=dict(os.environ, RAVENDO_LOG_FILE=log), cwd=work)
    if run.returncode != 0:
        raise RuntimeError("rvd-bench %s %s failed (%d): %s" % (image, mode, run.returncode, run.stderr))
    warned = {}
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            m = WARNING.match(line)
            if m is not None:
                warned[m.group(1)] = m.group(2)
    deleted = Deleted(image)
    by_name = {os.path.basename(path)[1:]: sha for sha, (_, path) in deleted.items()}
    counts = collections.Counter()
    notes = []
    back = set()
    back_any = set()
    for folder, _, names in os.walk(target):
        if folder == target:
            continue
        for name in names:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, target).split(os.sep, 1)[1]
            written = Sha(full)
            if deleted.get(written, ("",))[0] == "intact":
                back_any.add(written)
            sha = by_name.get(re.sub(r" \(\d+\)(?=\.[^.]*$)", "", name)[1:])
            if sha is None:
                continue
            state = deleted[sha][0]
            exact = written == sha
            warning = warned.get(rel)
            if exact:
                back.add(sha)
            if exact and warning is None:
                counts[state + " exact"] += 1
            elif exact:
                counts["false warnings"] += 1
                notes.append("%s %s: %s (%s) exact but warned: %s" % (os.path.basename(image), mode, rel, state, warning))
            elif warning is not None:
                counts["true warnings"] += 1
                if state == "intact":
                    notes.append("%s %s: %s (intact) written wrong, warned: %s" %
                                 (os.path.basename(image), mode, rel, warning))
            else:
                counts["silent wrong"] += 1
                notes.append("%s %s: %s written with other bytes and no warning" % (os.path.basename(image), mode, rel))
    counts["intact back exact"] = sum(1 for sha in back if deleted[sha][0] == "intact")
    counts["intact back exact, carved too"] = len(back_any)
    counts["intact"] = sum(1 for state, _ in deleted.values() if state == "intact")
    return counts, notes


def PhotoRec(image, work):
    """How many of the image's intact deleted files PhotoRec brings back exact."""
    out = os.path.join(work, "photorec-" + os.path.basename(image))
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # The image's own file system, its free space, every file type: as a user recovering photos.
    subprocess.run(["photorec", "/log", "/d", out + "/out", "/cmd", image, "options,paranoid,fileopt,everything,enable,"
                    "freespace,search"], cwd=work, capture_output=True, timeout=600)
    found = set()
    for folder, _, names in os.walk(out):
        for name in names:
            found.add(Sha(os.path.join(folder, name)))
    deleted = Deleted(image)
    return sum(1 for sha in found if deleted.get(sha, ("",))[0] == "intact")


def main():
    args = [a for a in sys.argv[1:] if a != "--report"]
    report = "--report" in sys.argv[1:]
    bench = args[0]
    work = tempfile.mkdtemp(prefix="rvd-full-media-")
    failures = []
    try:
        fixtures = args[1] if len(args) > 1 else work
        if len(args) < 2:
            subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                                         "make-full-media.py"), work, work], check=True)
        for name, modes, least, least_any in IMAGES:
            image = os.path.join(fixtures, name)
            for mode in modes:
                counts, notes = Ravendo(bench, image, mode, work)
                if report:
                    print("%s %s: %s" % (name, mode, dict(sorted(counts.items()))))
                    for note in notes:
                        print("  " + note)
                    continue
                # No deleted file, whatever is left of it, is written with other bytes and no warning.
                failures += [n for n in notes if "no warning" in n]
                if mode == "disk-carve" and counts["intact back exact, carved too"] < least_any:
                    failures.append("%s %s: %d intact deleted files back exact, named or carved, fewer than %d" %
                                    (name, mode, counts["intact back exact, carved too"], least_any))
                elif mode != "disk-carve" and counts["intact exact"] < least:
                    failures.append("%s %s: %d intact deleted files back exact and unwarned, fewer than %d" %
                                    (name, mode, counts["intact exact"], least))
            if report and shutil.which("photorec"):
                print("%s PhotoRec: %d intact back exact" % (name, PhotoRec(image, work)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in failures[:60]:
        print(line)
    if failures:
        sys.exit("%d failures" % len(failures))
    if not report:
        print("no overwritten file written wrong without a warning; the intact ones back exact")


if __name__ == "__main__":
    main()
