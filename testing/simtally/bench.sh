#!/bin/sh
# Records per second through the ring with one reader: simtally beside a plain reader that copies
# and counts each record, over the same synthetic stream of the stand-in emitter. The two take
# turns; the last line is the ratio of their medians. Not a test: run after a build.
#   testing/simtally/bench.sh [records] [rounds] [working-set]
# BUILD_DIR names the build (default: build/ of this checkout).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${BUILD_DIR:-$here/../../build}" && pwd)
standin=$build/testing/simtally/simtally-standin
simtally=$build/bin/simtally
records=${1:-2000000}
rounds=${2:-7}
working=${3:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fifo=$work/ready
mkfifo "$fifo"

# One run of a reader command (the stand-in's pid is appended); prints its records per second.
rate() {
    "$standin" --bench "$records" --working-set "$working" >"$fifo" 2>"$work/writer.err" &
    writer=$!
    read -r _ <"$fifo" || true
    start=$(date +%s.%N)
    (cd "$work" && "$@" "$writer" >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    wait "$writer" || true
    awk -v n="$records" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f\n", n / (e - s) }'
}

median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for _ in $(seq "$rounds"); do
    rate "$standin" --count-reader >>"$work/plain"
    rate "$simtally" -p >>"$work/simtally"
    rate "$simtally" -C -d -p >>"$work/full"
done
plain=$(median "$work/plain")
reader=$(median "$work/simtally")
full=$(median "$work/full")
printf "%-24s %12.0f records/s\n" "copy-and-count" "$plain" "simtally" "$reader" "simtally -C -d" "$full"
printf "records of %d, median of %d rounds\n" "$records" "$rounds"
awk -v a="$reader" -v b="$plain" 'BEGIN { printf "simtally/copy-and-count ratio: %.2f\n", a / b }'
