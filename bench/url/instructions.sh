#!/usr/bin/env bash
# Instructions per URL of today's parser and of the anchor, Ada, counted by
# callgrind: a figure the machine's load does not move, beside url_bench's
# timings. Each parser parses each set twice, REPS and 2*REPS times, and
# only the difference counts, so one-time costs (ICU opening its data, the
# bases) drop out. Counted inside the parsers' entry functions only.
# Usage: bench/url/instructions.sh [BUILD_DIR] [REPS]   (default build-test 100)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-test}
reps=${2:-100}
bench=$build/bench/url/url_bench
if ! command -v valgrind >/dev/null 2>&1; then
  echo "instructions.sh: needs valgrind (apt-get install valgrind)" >&2
  exit 2
fi
if ! "$bench" --run=ada --reps=1 --set=none >/dev/null 2>&1; then
  echo "instructions.sh: $bench has no Ada anchor; configure with ../shared/anchors in place" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions in NAMESPACE::parse over a run of url_bench --run=PARSER.
count() {
  local parser=$1 namespace=$2 set=$3 n=$4
  valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect="${namespace}::parse(*" \
    "$bench" --run="$parser" --set="$set" --reps="$n" >"$work/log" 2>&1
  grep -E '^(summary|totals):' "$work/out" | head -n 1 | awk '{print $2}'
}

printf '%-22s %10s %10s %8s\n' "instructions per URL" today ada today/ada
for set in "chart URLs" "relative chart URLs" "ASCII hosts" "IDN hosts" "conformance inputs"; do
  urls=$("$bench" --run=today --set="$set" --reps=1 | sed -n 's/^.*: \([0-9]*\) URLs parsed.*$/\1/p')
  if [ -z "$urls" ] || [ "$urls" -eq 0 ]; then
    echo "$set: no inputs"
    continue
  fi
  per_url=()
  for parser in today:url_current ada:url_ada; do
    once=$(count "${parser%%:*}" "${parser#*:}" "$set" "$reps")
    twice=$(count "${parser%%:*}" "${parser#*:}" "$set" $((2 * reps)))
    per_url+=($(((twice - once) / (reps * urls))))
  done
  printf '%-22s %10d %10d %8s\n' "$set" "${per_url[0]}" "${per_url[1]}" \
    "$(awk -v a="${per_url[0]}" -v b="${per_url[1]}" 'BEGIN { printf "%.3f", a / b }')"
done
