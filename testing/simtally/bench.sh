#!/bin/sh
# Throughput of simtally against the stand-in emitter's synthetic stream, beside a plain
# copy-and-count reader over the same ring. Not a test: run by hand after a build.
#   testing/simtally/bench.sh [records] [working-set]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../../build}
standin=$build/testing/simtally/simtally-standin
records=${1:-2000000}
working=${2:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fifo=$work/ready
mkfifo "$fifo"

run_case() {  # $1 = label, $2... = reader command (the pid is appended)
    label=$1
    shift
    "$standin" --bench "$records" --working-set "$working" >"$fifo" 2>"$work/writer.err" &
    writer=$!
    read -r _ <"$fifo" || true
    start=$(date +%s.%N)
    (cd "$work" && "$@" "$writer" >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    wait "$writer" || true
    awk -v l="$label" -v n="$records" -v s="$start" -v e="$end" \
        'BEGIN { printf "%-24s %10d records %8.3f s %12.0f records/s\n", l, n, e - s, n / (e - s) }'
}

run_case "copy-and-count" "$standin" --count-reader
run_case "simtally" "$here/../run-program" simtally -p
run_case "simtally -C -d" "$here/../run-program" simtally -C -d -p
