#!/usr/bin/env bash
# What the trace costs on the worst file known to us: a 390 KB MIDI file
# with a 1 us tempo set again after every note (tests/e2e/make_tempo_flood.sh),
# where each event makes FluidSynth log. Plays it with VELTO_OUTPUT=null and
# VELTO_TRACE unset, 1 and 2, and prints min, median and max wall time, the
# ratio of the medians to the untraced run, and the bytes of trace written.
#
#   bench/trace.sh [BUILD_DIR]      (default: build)
# Environment: RUNS (default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
runs=${RUNS:-5}
[ -x "$velto" ] || { echo "trace.sh: $velto missing: build first (tools/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tests/e2e/make_tempo_flood.sh" "$work/flood.mid"

now() { date +%s.%N; }
# Prints the wall seconds of each run at the trace level given ("" for
# none), one per line; leaves the last run's trace in $work/trace.
time_runs() {
    local level=$1
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        env -u VELTO_TRACE ${level:+VELTO_TRACE=$level} VELTO_OUTPUT=null "$velto" "$work/flood.mid" \
            >/dev/null 2>"$work/trace" || true
        end=$(now)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
    done
}
# min median max of numbers on standard input.
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

printf '%-14s %9s %9s %9s %8s %14s\n' "VELTO_TRACE" "min s" "median s" "max s" "ratio" "trace bytes"
base=""
for level in "" 1 2; do
    read -r min median max < <(time_runs "$level" | summary)
    [ -n "$base" ] || base=$median
    printf '%-14s %9s %9s %9s %8.2f %14s\n' "${level:-unset}" "$min" "$median" "$max" \
        "$(awk -v m="$median" -v b="$base" 'BEGIN { print m / b }')" "$(stat -c %s "$work/trace")"
done
