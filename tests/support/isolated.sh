#!/usr/bin/env bash
# Runs a command in a private network and mount namespace: loopback only, up,
# and the test CA bundle (made by make_test_pki.sh) mounted over the system's,
# so that stand-in servers can listen on their real ports (443 for the chart
# site, 18787 for the update server) and tests still run side by side.
# Needs root, as CI and the development machines run the tests.
# Usage: isolated.sh PKI_DIR COMMAND [ARG...]
set -euo pipefail
pki=$1
shift
[ -f "$pki/bundle.crt" ] || { echo "isolated.sh: no CA bundle in $pki" >&2; exit 2; }
exec unshare --net --mount --propagation private -- bash -c '
  set -e
  ip link set lo up
  mount --bind "$1/bundle.crt" /etc/ssl/certs/ca-certificates.crt
  shift
  exec "$@"' isolated "$pki" "$@"
