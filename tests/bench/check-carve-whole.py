#!/usr/bin/env python3
"""Carves a raw image of files as today's cameras, phones and office programs write them, each
larger than the default "Maximal search size" (5,000,000 bytes), through the whole chain
(rvd-bench --mode disk --carve --copy-to) with the program's defaults (no Option.ini), and
checks that every one of them comes back whole, and that the one whose end is missing (a PDF
written only in part) is named among the warnings as cut, the only warning of the copy-out.

The files: a JPEG (ImageMagick), a PNG of over 20 MiB (ImageMagick), a PDF (LibreOffice, lossless
image), a zip archive (zip), a short MP4 and one of over 100 MiB (ffmpeg); each starts at a 1 MiB
boundary in a zeroed image. The short MP4 lies in the image's last 80 MiB, which the scan's ring
never measures: it is measured by the tree builder on the device; the long one runs past the
ring's window of its hit and past the 64 MiB bound of the searches for an end; the others are
measured during the scan.

The samples are made once into WORK and kept there while this script is unchanged.

Usage: check-carve-whole.py RVD_BENCH WORK
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20
LIMIT = 5000000
IMAGE_BYTES = 400 * MIB
CUT = re.compile(r'^rvd-bench: copy: "(.*)": cut at the maximal search size of (\d+) bytes; '
                 r'the file goes on past it\.$')


def Run(args, cwd, env=None):
    subprocess.run(args, cwd=cwd, check=True, timeout=300, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=env)


def MakeSamples(work):
    """The tool-made files, by name; made again when this script changes."""
    with open(os.path.abspath(__file__), "rb") as f:
        want = hashlib.sha256(f.read()).hexdigest()
    samples = os.path.join(work, "samples")
    stamp = os.path.join(work, "samples.stamp")
    names = ["photo.jpg", "scan.png", "document.pdf", "archive.zip", "video.mp4", "clip.mp4"]
    if os.path.exists(stamp) and open(stamp).read() == want and \
            all(os.path.exists(os.path.join(samples, n)) for n in names):
        return samples, names
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(samples)
    Run(["convert", "-seed", "7", "-size", "2600x2300", "plasma:fractal", "-quality", "97", "photo.jpg"], samples)
    # Noise does not compress: a PNG of some 21 MiB, its IDAT chunks running past 20 MiB.
    Run(["convert", "-seed", "7", "-size", "2800x2600", "xc:", "+noise", "Random", "-depth", "8", "scan.png"], samples)
    Run(["convert", "-seed", "8", "-size", "1600x1300", "xc:", "+noise", "Random", "-depth", "8", "page.png"], samples)
    env = dict(os.environ, HOME=samples)
    Run(["soffice", "--headless", "--convert-to",
         'pdf:draw_pdf_Export:{"UseLosslessCompression":{"type":"boolean","value":"true"}}',
         "--outdir", samples, "page.png"], samples, env)
    os.rename(os.path.join(samples, "page.pdf"), os.path.join(samples, "document.pdf"))
    with open(os.path.join(samples, "payload.bin"), "wb") as f:
        f.write(hashlib.shake_256(b"carve-whole").digest(6000000))
    Run(["zip", "-q", "archive.zip", "payload.bin"], samples)
    Run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=640x480:rate=25,noise=alls=60:allf=t", "-t", "6", "-b:v", "9M", "-pix_fmt", "yuv420p",
         "video.mp4"], samples)
    Run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=1280x720:rate=30,noise=alls=80:allf=t", "-t", "3", "-c:v", "mpeg4", "-q:v", "2",
         "-pix_fmt", "yuv420p", "clip.mp4"], samples)
    with open(stamp, "w") as f:
        f.write(want)
    return samples, names


def main():
    bench, work = sys.argv[1:3]
    work = os.path.abspath(work)
    samples, names = MakeSamples(work)
    blobs = {}
    for name in names:
        with open(os.path.join(samples, name), "rb") as f:
            blobs[name] = f.read()
    for name, data in blobs.items():
        if len(data) <= LIMIT:
            sys.exit("%s is %d bytes: no larger than the limit, it shows nothing" % (name, len(data)))
    if len(blobs["scan.png"]) <= 20 * MIB:
        sys.exit("scan.png is no larger than 20 MiB")
    if len(blobs["clip.mp4"]) <= 100 * MIB:
        sys.exit("clip.mp4 is no larger than 100 MiB")
    # The same PDF written only in part: no end marker; the image holds zeros after it.
    cut = blobs["document.pdf"][:LIMIT + 700000]
    assert b"%%EOF" not in cut
    layout = [(1 * MIB, "photo.jpg"), (8 * MIB, "scan.png"), (32 * MIB, "document.pdf"), (40 * MIB, "archive.zip"),
              (48 * MIB, "cut.pdf"), (120 * MIB, "clip.mp4"), (390 * MIB, "video.mp4")]
    blobs["cut.pdf"] = cut
    image = os.path.join(work, "whole.img")
    with open(image, "wb") as f:
        f.truncate(IMAGE_BYTES)
        for at, name in layout:
            f.seek(at)
            f.write(blobs[name])
    assert layout[-1][0] + len(blobs["video.mp4"]) <= IMAGE_BYTES

    # No Option.ini: the program's own defaults.
    cwd = tempfile.mkdtemp(prefix="rvd-carve-whole-")
    try:
        target = os.path.join(cwd, "copied")
        run = subprocess.run([bench, image, "--mode", "disk", "--carve", "--copy-to", target], cwd=cwd,
                             capture_output=True, text=True, timeout=600)
        if run.returncode != 0:
            sys.exit("rvd-bench failed:\n" + run.stderr)
        copied = {}
        for folder, _, files in os.walk(target):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    copied.setdefault(hashlib.sha256(f.read()).hexdigest(), []).append(
                        os.path.relpath(path, target))
        failures = []
        for name in names:
            if hashlib.sha256(blobs[name]).hexdigest() not in copied:
                failures.append("%s (%d bytes) was not copied out whole" % (name, len(blobs[name])))
        cut_warnings = [m for m in (CUT.match(line) for line in run.stderr.splitlines()) if m]
        first_part = copied.get(hashlib.sha256(cut[:LIMIT]).hexdigest(), [])
        if len(first_part) != 1:
            failures.append("the PDF written in part was not copied out as its first %d bytes" % LIMIT)
        if [(os.path.basename(m.group(1)), int(m.group(2))) for m in cut_warnings] != \
                [(os.path.basename(p), LIMIT) for p in first_part]:
            failures.append("the cut warnings name %s, not the PDF written in part (%s)" %
                            ([m.group(1) for m in cut_warnings], first_part))
        counts = re.findall(r"copy \d+ ended with 0x0: \d+ files, \d+ bytes, (\d+) warnings, 0 errors", run.stderr)
        if counts != ["1"]:
            failures.append("the copy's closing line does not count the one warning of the cut file")
        if failures:
            sys.exit("\n".join(failures) + "\n" + run.stderr)
        print("every file came back whole; the PDF written in part was named as cut")
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


if __name__ == "__main__":
    main()
