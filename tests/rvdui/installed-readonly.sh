#!/usr/bin/env bash
# Installs the build with `cmake --install` into a prefix owned by root, then runs the installed
# program as a user who cannot write there, twice, on a private X server: the first run sets an
# option in the options dialog (driven with xdotool), the second shows it again. The options file
# must be in $XDG_CONFIG_HOME/ravendo and the log in the default state folder under $HOME.
# Exit 77 (skipped) where this cannot be arranged: not root (no user to switch to), no Xvfb or
# xdotool.
set -euo pipefail
BUILD="$1"
IMAGE="$2"
[ "$(id -u)" -eq 0 ] || { echo "needs root to make a user who cannot write the prefix: skipped"; exit 77; }
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb not installed: skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "xdotool not installed: skipped"; exit 77; }
DISK_GID="$(getent group disk | cut -d: -f3 || true)"
[ -n "$DISK_GID" ] || { echo "no disk group: skipped"; exit 77; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
cp "$(dirname "$0")/../support/run-on-xvfb.sh" "$WORK/run-on-xvfb.sh"
PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"
chmod -R go-w "$PREFIX"
cp "$IMAGE" "$WORK/disk.img"
mkdir -p "$WORK/home"
chown -R 65534:65534 "$WORK/home"
chmod 644 "$WORK/disk.img"
PROGRAM_DIR="$PREFIX/lib/ravendo"
[ -x "$PROGRAM_DIR/RVDUI" ] || PROGRAM_DIR="$(dirname "$(find "$PREFIX" -name RVDUI -type f | head -1)")"

# One run as "nobody" (with the disk group, which the program asks for): starts the program in
# its installed folder, waits for its window, runs the given xdotool steps, then stops it. Every
# step waits for the window state it needs (a window shown, focused, closed), polling for at most
# a minute, never for a fixed time: a loaded machine only makes the run slower.
cat >"$WORK/session.sh" <<'SESSION'
set -u
cd "$PROGRAM_DIR"
./RVDUI &
PID=$!
# True once the command succeeds; false after a minute or when the program has ended.
wait_until() {
  for _ in $(seq 1 600); do
    if "$@"; then return 0; fi
    kill -0 "$PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
shown() { [ -n "$(xdotool search --onlyvisible "$@" 2>/dev/null | head -1)" ]; }
hidden() { ! shown "$@"; }
# The id of the one shown window that matches, focused for the keys that follow.
focus() { local id; id="$(xdotool search --onlyvisible "$@" | head -1)"; timeout 60 xdotool windowfocus --sync "$id"; echo "$id"; }
wait_until shown --class RVDUI || { echo "no window" >&2; kill "$PID"; exit 1; }
WIN="$(focus --class RVDUI)"
eval "$STEPS"
kill -0 "$PID" || { echo "the program ended by itself" >&2; exit 1; }
kill -TERM "$PID"
wait "$PID" || true
SESSION
run_as_user() {
  env -i PATH=/usr/bin:/bin HOME="$WORK/home" RAVENDO_DISKS="$WORK/disk.img" \
      RAVENDO_INSTANCE_LOCK="ravendo-install-test-$$" RAVENDO_RESULT_DB="$WORK/home/Corrand.db" \
      PROGRAM_DIR="$PROGRAM_DIR" STEPS="$1" \
      setpriv --reuid=65534 --regid=65534 --groups="$DISK_GID" \
      sh "$WORK/run-on-xvfb.sh" 1366x768 bash "$WORK/session.sh"
}

# The Option button sits at (620, 10) in the main window; its dialog is titled "Option". In the
# dialog the size field has the focus; seven tabs lead to OK (size, limit, bad sectors, path,
# browse, full scan, Default, OK). The dialog writes the options file before it closes.
OPEN_OPTIONS='xdotool mousemove --window "$WIN" 630 18 click 1
wait_until shown --name "^Option$" || { echo "no options dialog" >&2; exit 1; }
focus --name "^Option$" >/dev/null'
PRESS_OK='for _ in 1 2 3 4 5 6 7; do xdotool key Tab; done; xdotool key space
wait_until hidden --name "^Option$" || { echo "the options dialog did not close" >&2; exit 1; }'
run_as_user "$OPEN_OPTIONS
xdotool key ctrl+a; xdotool type 7654321
$PRESS_OK"

OPTIONS="$WORK/home/.config/ravendo/Option.ini"
LOG="$WORK/home/.local/state/ravendo/RVDLog.log"
[ -f "$OPTIONS" ] || { echo "no options file at $OPTIONS" >&2; find "$WORK/home" >&2; exit 1; }
grep -q "FileSize=7654321" "$OPTIONS" || { echo "the option was not kept" >&2; cat "$OPTIONS" >&2; exit 1; }
grep -q "Install - " "$LOG" || { echo "no start-up block in $LOG" >&2; exit 1; }
[ -z "$(find "$PREFIX" -newer "$WORK/install.log" -type f)" ] || { echo "the program wrote into its prefix" >&2; exit 1; }

# The second run reads the option back: OK without a change writes what the dialog showed.
sed -i 's/FileSize=7654321/FileSize=7654322/' "$OPTIONS"
run_as_user "$OPEN_OPTIONS
$PRESS_OK"
grep -q "FileSize=7654322" "$OPTIONS" || { echo "the second run did not read the kept option" >&2; cat "$OPTIONS" >&2; exit 1; }
[ "$(grep -c "Install - " "$LOG")" -ge 2 ] || { echo "the second run wrote no log" >&2; exit 1; }
echo "installed program kept its options in $OPTIONS and its log in $LOG"
