#!/usr/bin/env bash
# Runs the quick scan with the store and the copy-out of the deleted files (rvd-bench) against
# The Sleuth Kit's `fls -r -p` and `tsk_recover` (which recovers the unallocated, i.e. deleted,
# files) on every benchmark image, warm, several times each, and prints one table of medians.
# Both sides are timed as whole processes, start to exit, which is what a user of the command
# line waits for: rvd_s is a run of rvd-bench that scans and stores (scan), or scans, stores,
# ticks the deleted files and copies them out (copy); tsk_s the run of fls or tsk_recover on the
# same image; ratio is rvd_s/tsk_s (below 1 is faster than TSK). part_s is rvd-bench's own clock
# around the part named (scan_s: its Search call, the scan with the hand-over to the store;
# copy_s: the copy-out alone), for seeing where a whole run's time goes. The scan run leaves out
# rvd-bench's count of what was stored (--no-count), which ticks and walks every stored file;
# the files/deleted counts come from the copy run, which ticks and walks them anyway.
#
# Usage: run-bench.sh [BUILD_DIR [IMAGE_DIR]]
#   BUILD_DIR  the build folder whose bin/ holds rvd-bench and the modules (default: build)
#   IMAGE_DIR  where the images are, made by make-bench-images.sh when missing
#              (default: BUILD_DIR/bench-images)
# RVD_BENCH_BASE=DIR names a second build folder (an earlier version, to compare with): its
# rvd-bench takes its turn beside BUILD_DIR's in every run, and its rows follow, marked "(base)".
# RVD_BENCH_COUNTS (default "10000 100000"; RVD_BENCH_MILLION=1 adds 1000000, RVD_BENCH_LARGE=1
# adds "large", one deleted file of 1 GiB, whose extra row "vsread" sets the copy-out against a
# plain read of the same number of bytes from the warm image) picks the image sets, RVD_BENCH_RUNS
# (default 5) the runs of each tool, RVD_BENCH_FS (default "fat32 ntfs ext3") the file systems,
# and RVD_BENCH_FS_<N> those of the set of N files alone (RVD_BENCH_FS_1000000="fat32 ext3").
# The runs of the four programs take turns, so that a busy machine slows all of them alike. Peak
# RSS is the largest of the runs, from /usr/bin/time -v for both sides, and also per stored file
# (rss_KB/file, from the copy run's count) for trees of different sizes: a quick scan lists every
# file of an EXT volume but only the deleted files (and the folders) of a FAT or NTFS one. Every
# run reads a page cache warmed by a first, untimed run, and none starts before the files the
# copy run before it wrote are removed and on the disk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
images=${2:-$build/bench-images}
bench="$build/bin/rvd-bench"
runs=${RVD_BENCH_RUNS:-5}
counts=${RVD_BENCH_COUNTS:-10000 100000}
[ "${RVD_BENCH_MILLION:-0}" = 1 ] && [ -z "${RVD_BENCH_COUNTS:-}" ] && counts="$counts 1000000"
[ "${RVD_BENCH_LARGE:-0}" = 1 ] && counts="$counts large"
[ -x "$bench" ] || { echo "run-bench.sh: no $bench; build the rvd-bench target first" >&2; exit 1; }
# The builds that take turns: "key=rvd-bench", BUILD_DIR's first.
builds="rvd=$bench"
if [ -n "${RVD_BENCH_BASE:-}" ]; then
  base_bench="$(cd "$RVD_BENCH_BASE" && pwd)/bin/rvd-bench"
  [ -x "$base_bench" ] || { echo "run-bench.sh: no $base_bench" >&2; exit 1; }
  builds="$builds base=$base_bench"
fi
for tool in fls tsk_recover /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "run-bench.sh: $tool is missing (apt-get install sleuthkit time)" >&2; exit 1; }
done

# An rvd-bench from before --no-count (to compare builds) counts in its scan runs too.
# (Read whole first: under pipefail, rvd-bench's own exit status of 2 would fail a pipe to grep.)
no_count_of() {
  local usage
  usage=$("$1" 2>&1 || true)
  case "$usage" in *--no-count*) echo --no-count ;; *) echo ;; esac
}

# The file systems of the set of $1 files.
set_fs() { local var="RVD_BENCH_FS_$1"; echo "${!var:-${RVD_BENCH_FS:-fat32 ntfs ext3}}"; }
for n in $counts; do
  RVD_BENCH_FS=$(set_fs "$n") "$here/make-bench-images.sh" "$images" "$n" >&2
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rvd-bench-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
results="$scratch/results"
: > "$results"

# Runs "$@" under /usr/bin/time, its output to $scratch/out; sets measured to "seconds peak_kib".
# The seconds are bash's own clock around the run (/usr/bin/time gives hundredths only, a tenth
# of a quick scan of 100,000 files); the peak comes from /usr/bin/time.
measured=
run_timed() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$scratch/time" "$@" > "$scratch/out" 2> "$scratch/log" ||
    { cat "$scratch/log" >&2; echo "run-bench.sh: $* failed" >&2; exit 1; }
  local end=$EPOCHREALTIME
  local us=$(( ${end/[.,]/} - ${start/[.,]/} ))
  measured="$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000))) $(cat "$scratch/time")"
}

# Removes the copy folder and waits until the disk has taken it: a copy-out writes thousands of
# files, and their writeback and removal would otherwise slow whichever run comes next (an EXT3
# scan right after a copy of 100,000 files took twice its time, mostly waiting on the file system
# journal for the few files it writes itself).
clear_copy() {
  rm -rf "$scratch/copy"
  sync
}

# The fields named of the JSON line that rvd-bench printed last ("nan" for a null).
json_fields() {
  python3 - "$scratch/out" "$@" <<'PYTHON'
import json, sys
r = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
print(" ".join(str(r[k]) if r.get(k) is not None else "nan" for k in sys.argv[2:]))
PYTHON
}

for n in $counts; do
  for fs in $(set_fs "$n"); do
    image="$images/bench-$fs-$n.img"
    echo "$fs, $n files: $runs runs of each" >&2
    cat "$image" > /dev/null
    for run in $(seq 0 "$runs"); do
      if [ "$run" -eq 0 ]; then
        # Warming: the programs and the image's metadata into the page cache.
        for build in $builds; do
          "${build#*=}" "$image" --mode quick $(no_count_of "${build#*=}") > /dev/null 2>&1 || true
        done
        fls -r -p "$image" > /dev/null 2>&1 || true
        continue
      fi
      # The scan alone, then the scan with the copy-out of the deleted files, of each build in
      # turn; each line of the results: key, whole seconds, peak KiB, then rvd-bench's own fields.
      for build in $builds; do
        who=${build%%=*}
        run_timed "${build#*=}" "$image" --mode quick $(no_count_of "${build#*=}")
        echo "$fs-$n scan $who $measured $(json_fields scan_s)" >> "$results"
        clear_copy
        run_timed "${build#*=}" "$image" --mode quick --deleted-only --copy-to "$scratch/copy"
        echo "$fs-$n copy $who $measured $(json_fields copy_s files deleted)" >> "$results"
        clear_copy
      done
      if [ "$n" = large ]; then
        # The copy-out of the one file against a plain read of as many bytes (8 MiB preads of
        # the warm image): rvd_s is the copy, tsk_s the read. The gigabyte just written and removed
        # is flushed first, so that its writeback does not share the disk with this copy.
        sync
        "$bench" "$image" --mode quick --deleted-only --measure-read --copy-to "$scratch/copy" > "$scratch/json" \
          2> "$scratch/log" || { cat "$scratch/log" >&2; exit 1; }
        python3 - "$fs-$n vsread" "$scratch/json" >> "$results" <<'PYTHON'
import json, sys
r = json.load(open(sys.argv[2]))
mib = r["copy_s"] * r["copy_mb_s"]
print(sys.argv[1], "rvd", r["copy_s"], r["peak_rss_mb"] * 1024, "nan")
print(sys.argv[1], "tsk", mib / r["read_mb_s"], 0)
PYTHON
        clear_copy
      fi
      run_timed fls -r -p "$image"
      echo "$fs-$n scan tsk $measured" >> "$results"
      run_timed tsk_recover "$image" "$scratch/copy"
      echo "$fs-$n copy tsk $measured" >> "$results"
      clear_copy
    done
  done
done

python3 - "$results" <<'PYTHON'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    key = (f[0], f[1])
    rows.setdefault(key, {}).setdefault(f[2], []).append((float(f[3]), float(f[4]), f[5:]))
counts = {}
for (image, what), by in rows.items():
    for _, _, extra in by.get("rvd", []):
        if what == "copy" and len(extra) >= 3 and extra[1] != "nan":
            counts[image] = (int(float(extra[1])), int(float(extra[2])))
print("%-14s %-6s %8s %8s %6s %8s %10s %10s %11s %s" %
      ("image", "what", "rvd_s", "tsk_s", "ratio", "part_s", "rvd_rss_MB", "tsk_rss_MB", "rss_KB/file",
       "files/deleted"))
for who in ("rvd", "base"):
    for (image, what), by in rows.items():
        if who not in by:
            continue
        rvd, tsk = by.get(who, []), by.get("tsk", [])
        rs = statistics.median(t for t, _, _ in rvd) if rvd else float("nan")
        ts = statistics.median(t for t, _, _ in tsk) if tsk else float("nan")
        parts = [float(x[0]) for _, _, x in rvd if x and x[0] != "nan"]
        ps = statistics.median(parts) if parts else float("nan")
        rm = max(m for _, m, _ in rvd) / 1024 if rvd else float("nan")
        tm = max(m for _, m, _ in tsk) / 1024 if tsk else float("nan")
        files, deleted = counts.get(image, (0, 0))
        per_file = rm * 1024 / files if files else float("nan")
        ratio = rs / ts if ts > 0 else float("nan")
        print("%-14s %-6s %8.3f %8.3f %6.2f %8.3f %10.1f %10.1f %11.2f %s%s" %
              (image, what, rs, ts, ratio, ps, rm, tm, per_file, "%d/%d" % (files, deleted) if files else "",
               " (base)" if who == "base" else ""))
PYTHON
