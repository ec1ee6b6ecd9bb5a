#!/usr/bin/env bash
# Whole-process time of rvd-bench's quick scan (scan and store, --no-count) of the benchmark
# images, two builds taking turns run by run so that a busy machine slows both alike; prints the
# median and the fastest run of each, and the ratio of the second build's median to the first's.
#
# Usage: compare-quick-scan.sh BUILD_A BUILD_B [IMAGE_DIR [N]]
#   BUILD_A, BUILD_B  build folders whose bin/ holds rvd-bench and the modules
#   IMAGE_DIR         made by make-bench-images.sh (default: BUILD_B/bench-images)
#   N                 the image set (default 100000)
# RVD_BENCH_RUNS (default 15) runs of each build per image, after one untimed run of each;
# RVD_BENCH_FS (default "fat32 ntfs ext3") the file systems.
set -euo pipefail
a=$(cd "${1:?usage: compare-quick-scan.sh BUILD_A BUILD_B [IMAGE_DIR [N]]}" && pwd)
b=$(cd "${2:?usage: compare-quick-scan.sh BUILD_A BUILD_B [IMAGE_DIR [N]]}" && pwd)
images=${3:-$b/bench-images}
n=${4:-100000}
runs=${RVD_BENCH_RUNS:-15}
here=$(cd "$(dirname "$0")" && pwd)
RVD_BENCH_FS=${RVD_BENCH_FS:-fat32 ntfs ext3} "$here/make-bench-images.sh" "$images" "$n" >&2
times=$(mktemp)
trap 'rm -f "$times"' EXIT
for fs in ${RVD_BENCH_FS:-fat32 ntfs ext3}; do
  image="$images/bench-$fs-$n.img"
  for build in "$a" "$b"; do "$build/bin/rvd-bench" "$image" --mode quick --no-count > /dev/null 2>&1; done
  for _ in $(seq "$runs"); do
    for side in a b; do
      [ "$side" = a ] && build=$a || build=$b
      start=$(date +%s%N)
      RAVENDO_LOG_FILE=/dev/null "$build/bin/rvd-bench" "$image" --mode quick --no-count > /dev/null 2>&1
      echo "$fs $side $(( $(date +%s%N) - start ))" >> "$times"
    done
  done
done
python3 - "$times" <<'PY'
import collections, statistics, sys
t = collections.defaultdict(list)
for line in open(sys.argv[1]):
    fs, side, ns = line.split()
    t[(fs, side)].append(int(ns) / 1e9)
print("fs      runs  a_median_s  b_median_s  b/a    a_fastest_s  b_fastest_s")
for fs in dict.fromkeys(k[0] for k in t):
    a, b = t[(fs, "a")], t[(fs, "b")]
    print("%-7s %4d  %10.4f  %10.4f  %5.3f  %11.4f  %11.4f" % (fs, len(a), statistics.median(a), statistics.median(b),
                                                            statistics.median(b) / statistics.median(a), min(a), min(b)))
PY
