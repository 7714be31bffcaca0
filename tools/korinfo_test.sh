#!/bin/sh
# korinfo answers 0 only when every configured backend loads and a login
# works; a backend that does not load makes it answer 1.
# Usage: korinfo_test.sh KORINFO MODULE-DIRECTORY
set -eu
info=$1
work=$(mktemp -d /tmp/korinfo-XXXXXX)
trap 'rm -rf "$work"' EXIT
export KOR_MODULE_PATH=$2 KOR_PROFILE_PATH=$work XDG_CONFIG_HOME=$work/none XDG_CONFIG_DIRS=$work/none
export KOR_USER_PROFILE=$work/user.ini

printf '[sqlkorvans]\ndatabase=Btrieve:KORBTRVD\n' >"$work/KORSQL.INI"
timeout 60 "$info" >"$work/out" || { cat "$work/out"; echo "FAIL: a working engine list must answer 0"; exit 1; }

printf '[sqlkorvans]\ndatabase=Btrieve:KORBTRVD;Ghost:NOSUCH\n' >"$work/KORSQL.INI"
rc=0
timeout 60 "$info" >"$work/out" || rc=$?
grep -q "backend library not loadable" "$work/out" || { cat "$work/out"; echo "FAIL: no word on the missing backend"; exit 1; }
[ "$rc" -eq 1 ] || { echo "FAIL: a backend that does not load must answer 1, not $rc"; exit 1; }
echo PASS
