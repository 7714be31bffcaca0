#!/usr/bin/env bash
# Sets up, builds and starts the catalogue program LODEMAIN. The first run
# installs it with its installer, unattended, into ~/.local/share/palumi
# (or $LODEMAIN_HOME): the programs, libraries and the sample catalogue go to
# LODEDATA below it, with a menu entry and the settings in the user profile.
# Later runs put the newly built programs and libraries into that
# installation and leave its catalogue, the user's data, as it is. Without a
# display the main window is drawn to a picture instead, and its path
# printed. Arguments are passed on to LODEMAIN (--screenshot FILE draws its
# window to FILE and ends).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target installation_medium

medium=build/release/medium
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
base="${LODEMAIN_HOME:-$data_home/palumi}"
installed="$base/LODEDATA"

if [ -x "$installed/LODEMAIN" ]; then
  echo "Updating the programs of the installation in $installed"
  for file in LODEMAIN KORSQL.so KORBTRVD.so RECLINKD.so BTRCALLS.so EXPRCALC.so; do
    cp "$medium/$file" "$installed/.$file.new"
    mv -f "$installed/.$file.new" "$installed/$file"
  done
else
  echo "Installing into $installed"
  "$medium/install" --unattended --target "$base"
fi

cd "$installed"
unset LODEMAIN_PROGRAM_DIR
if [ $# -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  picture="${TMPDIR:-/tmp}/lodemain-window.png"
  echo "No display here: drawing the main window to a picture instead."
  QT_QPA_PLATFORM=offscreen ./LODEMAIN --screenshot "$picture"
  echo "$picture"
  exit 0
fi
exec ./LODEMAIN "$@"
