#!/usr/bin/env python3
# Writes a disk image that holds nothing but FAT directory sectors chained one inside the other:
# directory i (cluster i + 2, one sector a cluster) holds ".", "..", the entry of directory i + 1
# and one small file whose bytes lie in a data area after the chain. No boot sector, no FAT, no
# partition table: a complete or whole-disk scan finds the file system by its directories alone and
# rebuilds one folder chain DEPTH deep. Storing, ticking and copying out such a tree must cost time
# and memory that grow with the number of folders and files, not with files x depth.
#
#   make-deep-fat-image.py OUT [DEPTH]     (DEPTH 40000 by default: an image of about 21 MiB)
#
# With --manifest, writes OUT.manifest: one line "sha256 size depth" per file, the file of
# directory i at depth i + 1 below the chain's first folder.
import hashlib
import struct
import sys

SECTOR = 512
LEAD_SECTORS = 2048      # sectors before cluster 2: room for the FATs the reader assumes there
DATA_CLUSTERS = 2048     # files' bytes, one cluster each, shared round-robin by the files


def Entry(name, ext, attr, cluster, size):
    # 8.3 entry, dated 2020-01-01 12:00 (a date and time that pass every validity test).
    date = ((2020 - 1980) << 9) | (1 << 5) | 1
    time = 12 << 11
    return struct.pack("<8s3sBBBHHHHHHHI", name.ljust(8).encode(), ext.ljust(3).encode(), attr, 0, 0,
                       time, date, date, cluster >> 16, time, date, cluster & 0xFFFF, size)


def FileBytes(i):
    return ("file of folder %d\n" % i).encode() * 3


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not args:
        sys.exit("usage: make-deep-fat-image.py OUT [DEPTH] [--manifest]")
    out = args[0]
    depth = int(args[1]) if len(args) > 1 else 40000
    data_cluster = 2 + depth
    image = bytearray(LEAD_SECTORS * SECTOR)
    manifest = []
    for i in range(depth):
        cluster = 2 + i
        sector = Entry(".", "", 0x10, cluster, 0) + Entry("..", "", 0x10, cluster - 1 if i else 0, 0)
        if i + 1 < depth:
            sector += Entry("D%06d" % (i + 1), "", 0x10, cluster + 1, 0)
        body = FileBytes(i % DATA_CLUSTERS)
        sector += Entry("F%06d" % i, "TXT", 0x20, data_cluster + i % DATA_CLUSTERS, len(body))
        image += sector.ljust(SECTOR, b"\0")
        manifest.append("%s %d %d" % (hashlib.sha256(body).hexdigest(), len(body), i + 1))
    # The data area: cluster j holds the bytes of file j and of every DATA_CLUSTERS-th after it.
    for j in range(DATA_CLUSTERS):
        image += FileBytes(j).ljust(SECTOR, b"\0")
    with open(out, "wb") as f:
        f.write(image)
    if "--manifest" in sys.argv:
        with open(out + ".manifest", "w") as f:
            f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
