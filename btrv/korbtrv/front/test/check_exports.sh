#!/bin/sh
# Fails unless the shared library $1 exports as functions exactly the names
# given after it.
set -eu
library=$1
shift
exports=$(nm -D --defined-only "$library" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$exports" != "$expected" ]; then
  echo "exported: $exports" >&2
  echo "expected: $expected" >&2
  exit 1
fi
