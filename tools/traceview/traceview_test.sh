#!/bin/sh
# End-to-end test of korTraceView: a viewer in the background prints the
# lines that senders give it, and removes its socket when it has seen its
# count of lines or is stopped by SIGTERM.
set -eu
view=$1
XDG_RUNTIME_DIR=$(mktemp -d /tmp/kortraceview-XXXXXX)
export XDG_RUNTIME_DIR
out=$XDG_RUNTIME_DIR/out
pid=
# Whatever happens, the viewer in the background ends with the test: a
# viewer left running would hold the test runner's output open.
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  cat "$out"
  exit 1
}

# Starts a viewer with the given options; sets pid and handle.
start_viewer() {
  "$view" "$@" >"$out" &
  pid=$!
  for _ in $(seq 1 50); do
    handle=$(sed -n '1s/^window \([0-9]*\) socket .*/\1/p' "$out")
    [ -n "$handle" ] && return 0
    sleep 0.1
  done
  fail "the viewer printed no window line"
}

start_viewer --count 2
"$view" --send "$handle" "10:KorFetch( 0x0001 )" --detail 9 || fail "first send"
"$view" --send "$handle" "00:カナ" || fail "second send"
wait "$pid" || fail "viewer status"
pid=
sed -n 2p "$out" | grep -q '^\[[0-9]*\] 10:KorFetch( 0x0001 ) (detail 9)$' || fail "first line"
sed -n 3p "$out" | grep -q '^\[[0-9]*\] 00:カナ$' || fail "second line"
[ ! -e "$XDG_RUNTIME_DIR/kor/trace-$handle" ] || fail "socket left behind"

start_viewer --handle 4711
[ "$handle" = 4711 ] || fail "the handle asked for"
[ -S "$XDG_RUNTIME_DIR/kor/trace-4711" ] || fail "no socket"
kill -TERM "$pid"
wait "$pid" || fail "viewer status after SIGTERM"
pid=
[ ! -e "$XDG_RUNTIME_DIR/kor/trace-4711" ] || fail "socket left after SIGTERM"

rc=0
"$view" --send 4711 "00:x" 2>/dev/null || rc=$?
[ "$rc" -eq 1 ] || fail "a send to a closed window must fail"
rc=0
"$view" --count 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "usage"
echo PASS
