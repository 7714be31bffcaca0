#!/bin/sh
# Fails unless the shared library $1 exports as functions exactly the entries
# that the public header $2 declares.
set -eu
exports=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
expected=$(grep -o 'KOR_API USHORT [A-Za-z0-9_]*' "$2" | awk '{ print $3 }' | sort | tr '\n' ' ')
if [ "$exports" != "$expected" ]; then
  echo "exported: $exports" >&2
  echo "declared: $expected" >&2
  exit 1
fi
