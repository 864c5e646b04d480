#!/usr/bin/env bash
# Makes a throw-away certificate authority for end-to-end tests, a server
# certificate for "localhost" signed by it, a self-signed one for "localhost"
# that stays untrusted, and a CA bundle made of the
# system's bundle plus that authority. Tests bind-mount the bundle over the
# system's inside a private mount namespace (see isolated.sh), so the web
# engine and libcurl trust the stand-in servers while the program itself
# carries no test trust of any kind.
# Usage: make_test_pki.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d "$out/.pki.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Orvelle Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$tmp/localhost-key.pem" -out "$tmp/localhost.csr" 2>/dev/null
cat >"$tmp/ext.cnf" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
EXT
openssl x509 -req -in "$tmp/localhost.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" -CAcreateserial \
  -days 3650 -extfile "$tmp/ext.cnf" -out "$tmp/localhost.pem" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$tmp/ca.pem" >"$tmp/bundle.crt"
# A certificate for "localhost" that nothing trusts: it signs itself.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
  -keyout "$tmp/untrusted-key.pem" -out "$tmp/untrusted.pem" 2>/dev/null

# Readers (tests running in parallel) never see a half-written set.
for f in ca.pem localhost.pem localhost-key.pem untrusted.pem untrusted-key.pem bundle.crt; do mv -f "$tmp/$f" "$out/$f"; done
