#!/usr/bin/python3
"""Serves a disk image as MOUNTPOINT/disk.img through FUSE with chosen sectors unreadable, the way
Ravendo's device table serves them to its own reads ("bad" lines, faildelay=): a read that
overlaps an unreadable stretch waits DELAY milliseconds, as a dying drive's retries do, and fails
with EIO; a read that only touches a stretch's edge returns data. MOUNTPOINT/failed_reads holds
the number of reads that failed so far, MOUNTPOINT/reads the number of reads of the image served
(the kernel hands a large read over in pieces of at most 128 KiB, each one read here). For the benchmark of recoveries from a failing disk, so
that a tool that reads an image file (The Sleuth Kit) meets the same failures.

usage: failing-image-fuse.py IMAGE MOUNTPOINT DELAY_MS [FIRST-END ...]   (512-byte sectors)
Runs in the foreground until unmounted (fusermount -u MOUNTPOINT)."""
import errno
import os
import stat
import sys
import threading
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    from fuse import FUSE, FuseOSError, Operations

SECTOR = 512


class FailingImage(Operations):
    def __init__(self, image, delay_ms, spans):
        self.fd = os.open(image, os.O_RDONLY)
        self.size = os.fstat(self.fd).st_size
        self.delay = delay_ms / 1000.0
        self.spans = [(first * SECTOR, end * SECTOR) for first, end in spans]
        self.failed = 0
        self.reads = 0
        self.count_lock = threading.Lock()

    def _counter(self, path="/failed_reads"):
        return ("%d\n" % (self.reads if path == "/reads" else self.failed)).encode()

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o555, st_nlink=2, st_ctime=now, st_mtime=now, st_atime=now)
        if path == "/disk.img":
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size, st_ctime=now, st_mtime=now,
                        st_atime=now)
        if path in ("/failed_reads", "/reads"):
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=len(self._counter(path)), st_ctime=now,
                        st_mtime=now, st_atime=now)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "disk.img", "failed_reads", "reads"]

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return 0

    def read(self, path, size, offset, fh):
        if path in ("/failed_reads", "/reads"):
            return self._counter(path)[offset:offset + size]
        if path != "/disk.img":
            raise FuseOSError(errno.ENOENT)
        with self.count_lock:
            self.reads += 1
        end = min(offset + size, self.size)
        for first, last in self.spans:
            if offset < last and end > first:
                with self.count_lock:
                    self.failed += 1
                time.sleep(self.delay)
                raise FuseOSError(errno.EIO)
        return os.pread(self.fd, size, offset)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    spans = []
    for text in sys.argv[4:]:
        first, end = text.split("-")
        spans.append((int(first), int(end)))
    # direct_io: every read of the image reaches this server as the reader asked for it, with
    # no read-ahead of the page cache around it.
    FUSE(FailingImage(sys.argv[1], int(sys.argv[3]), spans), sys.argv[2], foreground=True, ro=True, direct_io=True,
         nothreads=True)


if __name__ == "__main__":
    main()
