#!/usr/bin/env bash
# Sets up, builds and runs every test: the optimised build, then the
# sanitizer build (unit tests under ASan + UBSan, and a short run of each fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in release sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
