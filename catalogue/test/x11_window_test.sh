#!/usr/bin/env bash
# LODEMAIN on a real X server: xvfb-run starts a private Xvfb and stops it
# when the program ends; the program starts on the shipped catalogue, draws
# its main window on the xcb platform to a picture and ends by itself.
# Usage: x11_window_test.sh LODEMAIN korload DATA-DIRECTORY
set -euo pipefail
lodemain=$1 korload=$2 data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program"
"$korload" "$data" "$work/program" >/dev/null
out=$(LODEMAIN_PROGRAM_DIR="$work/program" KOR_USER_PROFILE="$work/user.ini" QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1024x768x24" timeout 60 "$lodemain" --screenshot "$work/window.png" 2>/dev/null)
echo "$out"
grep -q "on the xcb platform" <<<"$out"
size=$(stat -c %s "$work/window.png")
[ "$size" -gt 10000 ] || { echo "the picture is too small to show the window ($size bytes)"; exit 1; }
echo "main window drawn on X11 ($size bytes)"
