#!/bin/bash
# A whole recovery (complete scan and copy-out of every found file) from a failing disk, beside
# The Sleuth Kit's tsk_recover on the same disk with the same failures: FAT32, NTFS and EXT3
# volumes (the test fixtures, at sector 2048 of an MBR disk made by sfdisk) with the second half
# of the disk dead, a 10 MiB dead stretch over the files, and single sectors scattered over the
# volume (one in about 2,000), and the same disk sound. Every read that fails waits DELAY_MS
# first, as a dying drive's retries do: rvd-bench reads through the device table ("bad" lines,
# faildelay=), and once more through a FUSE server that serves the image with the same failures
# (failing-image-fuse.py: the kernel hands reads over in pieces and returns the pieces before a
# failing one, as buffered reads of a disk do), and tsk_recover through the FUSE server; the FUSE
# columns need /dev/fuse and python3-fusepy, else they say n/a.
#
# usage: bench/bad-sector-bench.sh [BUILD_DIR] [DELAY_MS]     (defaults: build, 10)
# One line per case: wall seconds, failed reads and read requests of Ravendo's scan and copy-out
# (rvd_req: the scan's requests to the device table), the same through the FUSE server (fuse_*:
# the reads the server served, in pieces of at most 128 KiB), and tsk_recover's, and the ratio of
# Ravendo's failed reads to tsk_recover's. A scattered case sits beside the sound one: its
# requests and wall time against the sound disk's tell what reading around failures costs.
set -u
BUILD=${1:-build}
DELAY=${2:-10}
HERE=$(cd "$(dirname "$0")" && pwd)
BENCH=$BUILD/bin/rvd-bench
FIX=$BUILD/fixtures
WORK=$(mktemp -d /tmp/bad-sector-bench-XXXXXX)
trap 'fusermount -u "$WORK/mnt" 2>/dev/null; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/mnt"
FUSE=1
TSK=1
if [ ! -e /dev/fuse ] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
    FUSE=0
    echo "# the FUSE columns not measured: need /dev/fuse and python3-fusepy" >&2
fi
if [ "$FUSE" = 0 ] || ! command -v tsk_recover >/dev/null; then
    TSK=0
    echo "# tsk_recover not measured: needs /dev/fuse, tsk_recover and python3-fusepy" >&2
fi

# disk.img of WORK: the volume image at sector 2048, 2048 sectors after it.
make_disk() {  # IMAGE TYPE
    local vol=$1 type=$2 sectors
    sectors=$(( $(stat -c %s "$vol") / 512 ))
    rm -f "$WORK/disk.img"
    truncate -s $(( (2048 + sectors + 2048) * 512 )) "$WORK/disk.img"
    dd if="$vol" of="$WORK/disk.img" bs=512 seek=2048 conv=notrunc status=none
    printf 'label: dos\nunit: sectors\nstart=2048, size=%d, type=%s\n' "$sectors" "$type" |
        sfdisk -q --no-reread --no-tell-kernel "$WORK/disk.img" >/dev/null 2>&1
    echo "$sectors"
}

spans() {  # DAMAGE VOLUME_SECTORS: FIRST-END ... in disk sectors
    local damage=$1 vol=$2 p=2048 first k s
    case $damage in
    deadhalf) echo "$((p + vol / 2))-$((p + vol + 2048))" ;;
    tenmib)
        if [ "$vol" -ge 40960 ]; then first=$((p + vol / 2)); else first=$((p + (vol - 20480) / 2)); fi
        echo "$first-$((first + 20480))" ;;
    sound) echo "" ;;
    scattered)
        k=0; s=""
        while [ $((1000 + 2000 * k)) -lt "$vol" ]; do
            first=$((p + 1000 + 2000 * k + (k * 7919) % 997))
            [ "$first" -lt $((p + vol)) ] && s="$s $first-$((first + 1))"
            k=$((k + 1))
        done
        echo "$s" ;;
    esac
}

now() { date +%s.%N; }

# Serves disk.img through the FUSE server with the given spans; false when it does not come up.
serve() {
    /usr/bin/python3 "$HERE/failing-image-fuse.py" "$WORK/disk.img" "$WORK/mnt" "$DELAY" "$@" >/dev/null 2>&1 &
    for _ in $(seq 50); do [ -e "$WORK/mnt/disk.img" ] && return 0; sleep 0.1; done
    return 1
}
unserve() { fusermount -u "$WORK/mnt"; wait; }

json_field() {  # JSON FIELD...: the sum of the fields, n/a when the first is missing
    /usr/bin/python3 -c 'import json,sys
j=json.loads(sys.argv[1] or "{}")
v=[j.get(k) for k in sys.argv[2:]]
print("n/a" if v[0] is None else sum(x or 0 for x in v))' "$@"
}

printf '%-18s %8s %10s %8s %8s %10s %9s %8s %10s %9s %12s\n' case rvd_s rvd_failed rvd_req fuse_s fuse_failed \
    fuse_reads tsk_s tsk_failed tsk_reads failed_ratio
for fs in fat32:fat32.img:c ntfs:ntfs.img:7 ext3:ext3-1k-128.img:83; do
    IFS=: read -r name image type <<<"$fs"
    vol=$(make_disk "$FIX/$image" "$type")
    for damage in sound deadhalf tenmib scattered; do
        read -r -a SPANS <<<"$(spans "$damage" "$vol")"
        args=()
        for s in "${SPANS[@]}"; do args+=(--bad "$s"); done
        rm -rf "$WORK/rvd"
        t0=$(now)
        json=$("$BENCH" "$WORK/disk.img" --mode complete --copy-to "$WORK/rvd" --fail-delay "$DELAY" "${args[@]}" 2>/dev/null)
        t1=$(now)
        rvd_s=$(echo "$t1 - $t0" | bc)
        rvd_failed=$(json_field "$json" scan_failed_reads copy_failed_reads)
        rvd_req=$(json_field "$json" scan_read_requests)
        fuse_s=n/a; fuse_failed=n/a; fuse_reads=n/a
        tsk_s=n/a; tsk_failed=n/a; tsk_reads=n/a; ratio=n/a
        if [ "$FUSE" = 1 ] && serve "${SPANS[@]}"; then
            rm -rf "$WORK/rvd"
            t0=$(now)
            "$BENCH" "$WORK/mnt/disk.img" --mode complete --copy-to "$WORK/rvd" >/dev/null 2>&1
            t1=$(now)
            fuse_s=$(printf "%.2f" "$(echo "$t1 - $t0" | bc)")
            fuse_failed=$(cat "$WORK/mnt/failed_reads")
            fuse_reads=$(cat "$WORK/mnt/reads")
            unserve
        fi
        if [ "$TSK" = 1 ] && serve "${SPANS[@]}"; then
            rm -rf "$WORK/tsk"; mkdir -p "$WORK/tsk"
            t0=$(now)
            tsk_recover -e -o 2048 "$WORK/mnt/disk.img" "$WORK/tsk" >/dev/null 2>&1
            t1=$(now)
            tsk_s=$(printf "%.2f" "$(echo "$t1 - $t0" | bc)")
            tsk_failed=$(cat "$WORK/mnt/failed_reads")
            tsk_reads=$(cat "$WORK/mnt/reads")
            unserve
            if [ "$tsk_failed" -gt 0 ] && [ "$rvd_failed" != n/a ]; then ratio=$(echo "scale=2; $rvd_failed / $tsk_failed" | bc); fi
        fi
        printf '%-18s %8.2f %10s %8s %8s %10s %9s %8s %10s %9s %12s\n' "$name-$damage" "$rvd_s" "$rvd_failed" "$rvd_req" \
            "$fuse_s" "$fuse_failed" "$fuse_reads" "$tsk_s" "$tsk_failed" "$tsk_reads" "$ratio"
    done
done
