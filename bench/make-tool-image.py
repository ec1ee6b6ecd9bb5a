#!/usr/bin/env python3
"""Lays files into one raw image the way a disk holds what a file system lost: each file starts on a
512- or a 4096-byte boundary (in turn); the rest of its last sector holds zeros, as every file
system's writer leaves it (the page tail past a file's end is zeroed before it is written), and
random bytes, as stale data, fill the gap to the next file (one to eight sectors more), so a length
rule that runs past a file's end shows. Writes a list of what lies where:

  offset  size  sha256  FORMAT  path

  make-tool-image.py LIST IMAGE MANIFEST

LIST: lines "FORMAT path" (what make-tool-samples.py prints).
"""
import hashlib
import random
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    listing, image, manifest = sys.argv[1:4]
    entries = [line.split(None, 1) for line in open(listing) if line.strip()]
    rng = random.Random(4096)
    rng.shuffle(entries)
    pos = 0
    with open(image, "wb") as out, open(manifest, "w") as rows:
        # A first stretch of random bytes: no file starts at the image's first byte.
        gap = rng.randbytes(4096 + 512)
        out.write(gap)
        pos = len(gap)
        for k, (fmt, path) in enumerate(entries):
            path = path.strip()
            with open(path, "rb") as f:
                data = f.read()
            rows.write("%d %d %s %s %s\n" % (pos, len(data), hashlib.sha256(data).hexdigest(), fmt, path))
            out.write(data)
            pos += len(data)
            # Zeros to the end of the file's last sector; the next file starts on a 4096-byte
            # boundary, or on one of 512 bytes that is not.
            tail = -pos % 512
            out.write(bytes(tail))
            pos += tail
            fill = 512 * rng.randint(1, 8)
            if k % 2 == 0:
                fill += -(pos + fill) % 4096
            elif (pos + fill) % 4096 == 0:
                fill += 512
            out.write(rng.randbytes(fill))
            pos += fill
        out.write(bytes(-pos % (1 << 20)))


if __name__ == "__main__":
    main()
