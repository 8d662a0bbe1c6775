#!/usr/bin/env bash
# What the trace costs on the worst file known to us: a 390 KB MIDI file
# with a 1 us tempo set again after every note (make_fixture midi tempo_flood),
# where each event makes FluidSynth log. Plays it with VELTO_OUTPUT=null and
# VELTO_TRACE unset, 1 and 2, and prints min, median and max wall time, the
# ratio of the medians to the untraced run, and the bytes of trace written.
#
#   bench/trace.sh [--build DIR]      (default: build/)
# Environment: RUNS (default 5).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
require_built "$velto" "$build/make_fixture"

"$build/make_fixture" midi tempo_flood "$work/flood.mid"

# One traced run at the trace level given ("" for none); leaves its trace
# in $work/trace.
traced_run() {
    env -u VELTO_TRACE ${1:+VELTO_TRACE=$1} VELTO_OUTPUT=null "$velto" "$work/flood.mid" 2>"$work/trace" || true
}
# min median max of numbers on standard input, to the millisecond.
summary() { stats | awk '{ printf "%.3f %.3f %.3f\n", $1, $2, $3 }'; }

printf '%-14s %9s %9s %9s %8s %14s\n' "VELTO_TRACE" "min s" "median s" "max s" "ratio" "trace bytes"
base=""
for level in "" 1 2; do
    read -r min median max < <(time_runs traced_run "$level" | summary)
    [ -n "$base" ] || base=$median
    printf '%-14s %9s %9s %9s %8.2f %14s\n' "${level:-unset}" "$min" "$median" "$max" \
        "$(awk -v m="$median" -v b="$base" 'BEGIN { print m / b }')" "$(stat -c %s "$work/trace")"
done
