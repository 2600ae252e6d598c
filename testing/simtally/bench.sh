#!/bin/sh
# Records per second through the ring with one reader: simtally beside a plain reader that copies
# and counts each record, over the same synthetic stream of the stand-in emitter. The two take
# turns; the last line is the median over the rounds of each round's ratio (neighbouring runs
# share the machine's state, so their ratio varies less than either rate). Not a test: run
# after a build.
#   testing/simtally/bench.sh [records] [rounds] [working-set]
# BUILD_DIR names the build (default: build/ of this checkout). BENCH_CPUS="W R" pins the writer
# to CPU W and the reader to CPU R (default "2 3"; empty: no pinning): where the two land
# otherwise changes the rates more than the readers differ.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${BUILD_DIR:-$here/../../build}" && pwd)
standin=$build/testing/simtally/simtally-standin
simtally=$build/bin/simtally
records=${1:-2000000}
rounds=${2:-9}
working=${3:-4096}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fifo=$work/ready
mkfifo "$fifo"
cpus=${BENCH_CPUS-2 3}
onWriterCpu=
onReaderCpu=
if [ -n "$cpus" ]; then
    onWriterCpu="taskset -c ${cpus%% *}"
    onReaderCpu="taskset -c ${cpus##* }"
fi

# One run of a reader command (the stand-in's pid is appended); prints its records per second.
rate() {
    $onWriterCpu "$standin" --bench "$records" --working-set "$working" >"$fifo" 2>"$work/writer.err" &
    writer=$!
    read -r _ <"$fifo" || true
    start=$(date +%s.%N)
    (cd "$work" && $onReaderCpu "$@" "$writer" >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    wait "$writer" || true
    awk -v n="$records" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f\n", n / (e - s) }'
}

median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for _ in $(seq "$rounds"); do
    plain=$(rate "$standin" --count-reader)
    reader=$(rate "$simtally" -p)
    echo "$plain" >>"$work/plain"
    echo "$reader" >>"$work/simtally"
    awk -v a="$reader" -v b="$plain" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/ratio"
    rate "$simtally" -C -d -p >>"$work/full"
done
plain=$(median "$work/plain")
reader=$(median "$work/simtally")
full=$(median "$work/full")
printf "%-24s %12.0f records/s\n" "copy-and-count" "$plain" "simtally" "$reader" "simtally -C -d" "$full"
printf "records of %d, median of %d rounds\n" "$records" "$rounds"
printf "simtally/copy-and-count ratio: %.2f (rounds from %s to %s)\n" "$(median "$work/ratio")" \
    "$(sort -n "$work/ratio" | head -1)" "$(sort -n "$work/ratio" | tail -1)"
