#!/usr/bin/env bash
# Checks with_xvfb.sh as the suites use it: many at once on one machine, the
# command's exit status, a server that cannot start, and a run stopped by a
# signal. Each case leaves no X server behind.
set -uo pipefail
wrapper=$(dirname "$0")/with_xvfb.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What a command under the wrapper reports: its display, whether the server
# answers it, and the server's process (the wrapper's other child).
probe='answers=no; xdpyinfo >/dev/null 2>&1 && answers=yes
       echo "$DISPLAY $answers $(pgrep -P $PPID -x Xvfb)"'

# Eight at once: each gets a display of its own that answers it.
for i in 1 2 3 4 5 6 7 8; do
  "$wrapper" bash -c "$probe" >"$work/probe-$i" 2>"$work/err-$i" &
done
wait
for i in 1 2 3 4 5 6 7 8; do
  read -r display answers server <"$work/probe-$i" || fail "run $i printed nothing: $(cat "$work/err-$i")"
  [ "${answers:-}" = yes ] || fail "run $i: $display did not answer: $(cat "$work/err-$i")"
  [ -n "${server:-}" ] && ! kill -0 "$server" 2>/dev/null || fail "run $i: the server ($server) outlived its command"
  echo "${display:-}" >>"$work/displays"
done
[ "$(sort -u "$work/displays" | wc -l)" -eq 8 ] || fail "displays were shared: $(tr '\n' ' ' <"$work/displays")"

# Without the wrapper's cookie the server refuses a client.
"$wrapper" bash -c 'XAUTHORITY=/dev/null xdpyinfo' >/dev/null 2>&1 && fail "the server let in a client without the cookie"

# The command's exit status is the run's.
"$wrapper" bash -c 'exit 7' 2>/dev/null
status=$?
[ "$status" -eq 7 ] || fail "exit status $status, not 7"

# A server that cannot start fails the run loudly, and the command never runs.
"$wrapper" --screen nonsense touch "$work/ran" 2>"$work/bad-start"
status=$?
[ "$status" -eq 70 ] || fail "a server that cannot start gave status $status, not 70"
grep -q "did not start" "$work/bad-start" || fail "no message for a server that did not start: $(cat "$work/bad-start")"
[ ! -e "$work/ran" ] || fail "the command ran without a server"

# A signal to the wrapper stops the command and the server.
"$wrapper" bash -c "$probe >'$work/stopped'; exec sleep 300" &
run=$!
until [ -s "$work/stopped" ] || ! kill -0 "$run" 2>/dev/null; do sleep 0.1; done
read -r _ _ server <"$work/stopped"
kill -TERM "$run"
wait "$run"
status=$?
[ "$status" -eq 143 ] || fail "a stopped run gave status $status, not 143"
! kill -0 "$server" 2>/dev/null || fail "the server ($server) outlived a stopped run"

[ "$failures" -eq 0 ] && echo "with_xvfb.sh: all cases passed"
exit $((failures > 0))
