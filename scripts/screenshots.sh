#!/usr/bin/env bash
# Draws the pictures of the program's main window and each of its dialogs
# (docs/pictures/) on a private Xvfb with the Japanese font that setup.sh
# installs, from a release build and the shipped catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/program"
"$bin/korload" data/catalogue "$work/program" >/dev/null
LODEMAIN_PROGRAM_DIR="$work/program" KOR_USER_PROFILE="$work/user.ini" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" timeout 60 "$bin/LODEMAIN" --screenshots docs/pictures
