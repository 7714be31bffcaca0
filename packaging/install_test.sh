#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the installed command lodemain
# starts on a fresh user's home: it gets the sample catalogue, finds the
# engine list and its libraries, and draws its window offscreen.
# Usage: install_test.sh BUILD-DIRECTORY
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/lodemain bin/korload lib/kor/LODEMAIN lib/kor/KORBTRVD.so share/kor/catalogue/WWW.ZBD \
            share/kor/xdg/kor/KORSQL.INI share/applications/lodemain.desktop; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ ! -e "$work/prefix/bin/install" ] || { echo "the installer must not be on PATH"; exit 1; }
mkdir "$work/home"
out=$(env -i PATH="$PATH" HOME="$work/home" QT_QPA_PLATFORM=offscreen \
      LSAN_OPTIONS="${LSAN_OPTIONS:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
      timeout 60 "$work/prefix/bin/lodemain" --screenshot "$work/window.png" 2>&1)
echo "$out"
if grep -q "^LODEMAIN: " <<<"$(grep -v 'drawn to' <<<"$out")"; then
  echo "the installed program could not open its catalogue"
  exit 1
fi
[ -e "$work/home/.local/share/lodemain/WWW.ZBD" ] || { echo "no catalogue for the user"; exit 1; }
[ "$(stat -c %s "$work/window.png")" -gt 10000 ]
echo "installed system-wide and started"
