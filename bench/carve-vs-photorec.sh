#!/usr/bin/env bash
# Carves a raw image of files that real programs wrote (make-tool-samples.py: LibreOffice, zip,
# gzip, GNU tar, lha, ffmpeg, lame, sox, ImageMagick, gcab, chmcmd, fonts and icons of Debian
# packages), laid at 512- and 4096-byte boundaries with random bytes between (make-tool-image.py),
# with Ravendo (rvd-bench --mode disk --carve --copy-to) and with PhotoRec (paranoid, every file
# type), in one run, and prints per format how many of the files each gave back byte for byte
# (by sha256), and the seconds each took.
#
# Usage: carve-vs-photorec.sh [BUILD_DIR [WORK_DIR [COUNT]]]
#   BUILD_DIR  the build folder whose bin/ holds rvd-bench and the modules (default: build)
#   WORK_DIR   where the samples, the image and the carved files go (default: a temporary folder,
#              removed at the end)
#   COUNT      files of each kind per program (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bench="$build/bin/rvd-bench"
count=${3:-3}
[ -x "$bench" ] || { echo "carve-vs-photorec.sh: no $bench; build the rvd-bench target first" >&2; exit 1; }
command -v photorec > /dev/null || { echo "carve-vs-photorec.sh: photorec is missing (apt-get install testdisk)" >&2; exit 1; }
if [ -n "${2:-}" ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/rvd-carve-vs-photorec-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
work=$(cd "$work" && pwd)

if [ ! -s "$work/samples.list" ]; then
  echo "writing samples with the programs ($count of each kind)" >&2
  rm -rf "$work/samples"
  python3 "$here/make-tool-samples.py" "$work/samples" "$count" > "$work/samples.list.new"
  mv "$work/samples.list.new" "$work/samples.list"
fi
python3 "$here/make-tool-image.py" "$work/samples.list" "$work/tools.img" "$work/tools.manifest"

rm -rf "$work/rvd" "$work/photorec"
mkdir -p "$work/photorec"
# rvd-bench takes its settings from the options file in the folder it runs in: none, so that it
# carves with the program's defaults, as a user who never opened the options would.
rm -f "$work/Option.ini"
start=$(date +%s.%N)
(cd "$work" && "$bench" "$work/tools.img" --mode disk --carve --copy-to "$work/rvd" > "$work/rvd.json" 2> "$work/rvd.log") ||
  { cat "$work/rvd.log" >&2; exit 1; }
rvd_s=$(echo "$(date +%s.%N) - $start" | bc)

# PhotoRec on the whole image (no partition table), every file type, paranoid checks, carving
# also the free space it would skip.
start=$(date +%s.%N)
# PhotoRec writes its log (photorec.log) into the folder it runs in: the work folder.
(cd "$work" && photorec /log /d "$work/photorec/out" /cmd "$work/tools.img" \
  partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,enable,search > /dev/null 2>&1) ||
  { echo "carve-vs-photorec.sh: photorec failed" >&2; exit 1; }
pr_s=$(echo "$(date +%s.%N) - $start" | bc)

python3 - "$work/tools.manifest" "$work/rvd" "$work/photorec" "$rvd_s" "$pr_s" <<'PYTHON'
import collections, hashlib, os, sys
manifest, rvd, photorec, rvd_s, pr_s = sys.argv[1:6]

def Hashes(root):
    found = set()
    count = 0
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if name in ("report.xml",) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                found.add(hashlib.sha256(f.read()).hexdigest())
            count += 1
    return found, count

rvd_found, rvd_files = Hashes(rvd)
pr_found, pr_files = Hashes(photorec)
rows = collections.OrderedDict()
for line in open(manifest):
    offset, size, sha, fmt, path = line.split(None, 4)
    row = rows.setdefault(fmt, [0, 0, 0, []])
    row[0] += 1
    row[1] += sha in rvd_found
    row[2] += sha in pr_found
    if sha not in rvd_found:
        row[3].append(os.path.basename(path.strip()))
print("%-6s %5s %8s %8s  %s" % ("format", "files", "Ravendo", "PhotoRec", "not exact by Ravendo"))
total = [0, 0, 0]
for fmt in sorted(rows):
    n, r, p, missed = rows[fmt]
    total = [total[0] + n, total[1] + r, total[2] + p]
    print("%-6s %5d %8d %8d  %s" % (fmt, n, r, p, " ".join(missed)))
print("%-6s %5d %8d %8d" % ("total", total[0], total[1], total[2]))
print("files written: Ravendo %d, PhotoRec %d; seconds: Ravendo %.1f, PhotoRec %.1f"
      % (rvd_files, pr_files, float(rvd_s), float(pr_s)))
PYTHON
