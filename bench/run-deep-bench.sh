#!/usr/bin/env bash
# A hostile image: FAT directories chained DEPTH deep (bench/make-deep-fat-image.py, 40,000 by
# default, about 21 MiB), found by a whole-disk scan from its directories alone. One run of
# rvd-bench scans it, ticks every file and copies all of them out; /usr/bin/time -v gives the
# wall time and the peak memory of the whole run. The store and the copy-out must stay linear in
# the files and folders: the goal is under 60 s and under 1 GB for 40,000.
#
# Usage: run-deep-bench.sh [BUILD_DIR [DEPTH]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
depth=${2:-40000}
bench="$build/bin/rvd-bench"
[ -x "$bench" ] || { echo "run-deep-bench.sh: no $bench; build the rvd-bench target first" >&2; exit 1; }
command -v /usr/bin/time > /dev/null || { echo "run-deep-bench.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rvd-deep-bench-XXXXXX")
# rm walks a tree of any depth.
trap 'rm -rf "$scratch"' EXIT
python3 "$here/make-deep-fat-image.py" "$scratch/deep.img" "$depth"
cat "$scratch/deep.img" > /dev/null
/usr/bin/time -v -o "$scratch/time" "$bench" "$scratch/deep.img" --mode disk --copy-to "$scratch/copy" \
  > "$scratch/json" 2> "$scratch/log" || { cat "$scratch/log" >&2; echo "run-deep-bench.sh: rvd-bench failed" >&2; exit 1; }
files=$(find "$scratch/copy" -type f | wc -l)
python3 - "$scratch/json" "$scratch/time" "$depth" "$files" <<'PYTHON'
import json, sys
r = json.load(open(sys.argv[1]))
t = {}
for line in open(sys.argv[2]):
    key, _, value = line.strip().rpartition(": ")
    t[key] = value
wall = t["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
seconds = sum(float(x) * 60 ** i for i, x in enumerate(reversed(wall)))
peak_mb = int(t["Maximum resident set size (kbytes)"]) / 1024
print("depth %s: %d files stored, %s copied out" % (sys.argv[3], r["files"], sys.argv[4]))
print("scan %.1f s, copy-out %.1f s; whole run (scan, tick all, copy out) %.1f s wall, peak RSS %.0f MB"
      % (r["scan_s"], r["copy_s"] or 0, seconds, peak_mb))
print("goal: under 60 s and under 1024 MB: %s" % ("met" if seconds < 60 and peak_mb < 1024 else "NOT met"))
PYTHON
