#!/bin/sh
# Fails unless the shared library given as $1 exports exactly the five entry
# points of the expression library as functions.
set -eu
exports=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
expected="PCOMPILE PCONVERT PEXECUTE PREPCOMPILE PREPCOMPILE2 "
if [ "$exports" != "$expected" ]; then
  echo "exported functions: $exports" >&2
  exit 1
fi
