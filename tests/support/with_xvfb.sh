#!/usr/bin/env bash
# Runs a command under a virtual X server of its own and stops the server
# when the command ends, with the command's exit status.
#
# The server picks a free display itself (-displayfd), so any number of these
# can start at once on one machine without racing for a display number, and
# the command only starts once the server answers, with a cookie of its own in
# a private XAUTHORITY. A server that does not come up fails the run, with its
# output, rather than leaving the command a DISPLAY nobody serves.
#
# Usage: with_xvfb.sh [--screen WxHxD] COMMAND [ARG...]
set -euo pipefail

screen=1600x1000x24
if [ "${1:-}" = "--screen" ]; then
  screen=$2
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: with_xvfb.sh [--screen WxHxD] COMMAND [ARG...]" >&2; exit 2; }

# How long the server may take to start and answer; a loaded machine gets
# the whole of it, an idle one a fraction of a second.
start_limit=${ORVELLE_XVFB_START_SECONDS:-120}

dir=$(mktemp -d "${TMPDIR:-/tmp}/orvelle-xvfb.XXXXXX")
server=
child=
stop_server() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "with_xvfb.sh: $1" >&2
  if [ -s "$dir/server.log" ]; then
    echo "--- the X server's output:" >&2
    cat "$dir/server.log" >&2
  fi
  exit 70
}

# The server reads its cookies from -auth at start, whatever display they
# name; clients find theirs by display, so the client entry is added once the
# server has said which display it took.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$dir/server-auth"
: >"$dir/Xauthority"
xauth -q -f "$dir/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"

# The server writes its display number to this pipe once it listens; if it
# exits first, the pipe closes with nothing written.
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -auth "$dir/server-auth" -screen 0 "$screen" -nolisten tcp -noreset \
  3>"$dir/displayfd" >"$dir/server.log" 2>&1 </dev/null &
server=$!
display=
read_status=0
read -r -t "$start_limit" display <"$dir/displayfd" || read_status=$?
if [ -z "$display" ]; then
  [ "$read_status" -gt 128 ] && fail "the X server did not start within ${start_limit} s"
  fail "the X server did not start: it exited before it took a display"
fi

export DISPLAY=":$display"
export XAUTHORITY="$dir/Xauthority"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie"

# The display number comes once the server listens; make sure it also
# accepts a client with this cookie before handing it over.
deadline=$((SECONDS + start_limit))
until xdpyinfo >/dev/null 2>&1; do
  kill -0 "$server" 2>/dev/null || fail "the X server on $DISPLAY exited"
  [ "$SECONDS" -lt "$deadline" ] || fail "the X server on $DISPLAY did not answer within ${start_limit} s"
  sleep 0.1
done

# The command runs in the background so that a signal to this script stops
# it and the server rather than waiting for it.
"$@" <&0 &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
