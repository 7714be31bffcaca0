#!/usr/bin/env bash
# Sets up, builds and starts the catalogue program LODEMAIN on a catalogue of
# the user's. The first run puts the shipped sample catalogue into the
# program directory; a directory that already holds catalogue tables is used
# as it is and never overwritten. Without a display the main window is drawn
# to a picture instead, and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target LODEMAIN korload KORBTRVD

bin=build/release/bin
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
program_dir="${LODEMAIN_PROGRAM_DIR:-$data_home/lodemain}"

shopt -s nullglob nocaseglob
tables=("$program_dir"/CATEGORY.* "$program_dir"/COUNTRY.* "$program_dir"/WWW.*)
shopt -u nullglob nocaseglob
if [ ${#tables[@]} -eq 0 ]; then
  mkdir -p "$program_dir"
  echo "Putting the sample catalogue into $program_dir"
  "$bin/korload" data/catalogue "$program_dir"
else
  echo "Using the catalogue in $program_dir"
fi
export LODEMAIN_PROGRAM_DIR="$program_dir"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  picture="${TMPDIR:-/tmp}/lodemain-window.png"
  echo "No display here: drawing the main window to a picture instead."
  QT_QPA_PLATFORM=offscreen "$bin/LODEMAIN" --screenshot "$picture"
  echo "$picture"
  exit 0
fi
exec "$bin/LODEMAIN"
