#!/usr/bin/env bash
# The process-level mutation run: mutated copies of the bundled samples and
# the fuzz seeds, played by the real program into a WAV file as fast as it
# can, for a bounded time in all. Each run must end quietly (status 2,
# nothing printed), and take a time in proportion to the sound it wrote: a
# small file must never cost time out of proportion. A file that really
# holds hours of sound is stopped at the per-run cap, and passes when what
# it wrote by then came fast enough. A run that breaks a rule is a failure; its input
# is kept in build-fuzz/mutations/ to be replayed.
#
#   tools/mutation_run.sh [BUILD_DIR]
#
# VELTO_MUTATION_SEED     the run's seed (default: the time); printed, so
#                         that a run can be repeated exactly
# VELTO_MUTATION_SECONDS  the time for the whole run (default 60)
# VELTO_MUTATION_CAP      the most seconds one file may take (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
velto=$build/velto mutate=$build/mutate_file
[ -x "$velto" ] && [ -x "$mutate" ] || { echo "mutation run: build $velto and $mutate first" >&2; exit 2; }
seed=${VELTO_MUTATION_SEED:-$(date +%s)}
seconds=${VELTO_MUTATION_SECONDS:-60}
cap=${VELTO_MUTATION_CAP:-10}
# The soundfont of the test suite (tests/CMakeLists.txt), for the MIDI files.
soundfont=${VELTO_SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
# A run may take one second of processor time to start plus a fifth of its
# sound's length: decoding into a file runs far faster than real time.
readonly kStartMs=1000 kRealTimeShare=5

kept=build-fuzz/mutations
mkdir -p "$kept"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t seeds < <(find samples fuzz/corpus/chip fuzz/corpus/midi fuzz/corpus/voc fuzz/corpus/ffmpeg -type f | sort)
echo "mutation run: seed $seed, ${seconds}s, ${#seeds[@]} seed files, at most ${cap}s each"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Says why run N on INPUT failed and keeps the input for replay.
failure() {
    local n=$1 original=$2 case_file=$3 why=$4
    local keep="$kept/seed-$seed-run-$n-$(basename "$original")"
    cp "$case_file" "$keep"
    echo "FAILED: run $n (mutate_file $((seed + n)) $original): $why"
    echo "  replay: VELTO_OUTPUT=wav:out.wav VELTO_TRACE=1 VELTO_SOUNDFONT=$soundfont $velto '$keep'"
    failed=$((failed + 1))
}

deadline=$(($(now_ms) + seconds * 1000))
runs=0 failed=0 long=0 slowest=0
while [ "$(now_ms)" -lt "$deadline" ]; do
    original=${seeds[runs % ${#seeds[@]}]}
    case_file="$work/case"
    "$mutate" $((seed + runs)) "$original" "$case_file"
    status=0
    rm -f "$work/out.wav"
    # Processor time, not wall time: a machine busy with other work must not
    # make a run look slow.
    VELTO_OUTPUT="wav:$work/out.wav" VELTO_TRACE=1 VELTO_SOUNDFONT="$soundfont" \
        /usr/bin/time -f "%U %S" -o "$work/cpu" timeout -k 1 "$cap" "$velto" "$case_file" \
        >"$work/stdout" 2>"$work/trace" </dev/null || status=$?
    elapsed=$(awk 'END { printf "%d", ($1 + $2) * 1000 }' "$work/cpu" 2>/dev/null || echo 0)
    # A run stopped at the cap is not waited for by the time it reports on:
    # it counts as having spent the whole cap.
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then elapsed=$((cap * 1000)); fi
    [ "$elapsed" -gt "$slowest" ] && slowest=$elapsed
    # The sound written so far: the file's 32-bit float frames (past a
    # header of under 128 bytes), at the rate and channels the trace names.
    format=$(sed -n 's/.*output: wav (\([0-9]*\) Hz, \([0-9]*\) channels).*/\1 \2/p' "$work/trace" | tail -n 1)
    sound_ms=0
    if [ -n "$format" ] && [ -f "$work/out.wav" ]; then
        read -r rate channels <<<"$format"
        bytes=$(($(stat -c %s "$work/out.wav") - 128))
        [ "$bytes" -gt 0 ] && sound_ms=$((bytes / (4 * channels) * 1000 / rate))
    fi
    if { [ "$status" = 124 ] || [ "$status" = 137 ]; } && [ "$elapsed" -gt $((kStartMs + sound_ms / kRealTimeShare)) ]; then
        failure "$runs" "$original" "$case_file" "still running after ${cap}s with ${sound_ms} ms of sound written: killed"
    elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
        long=$((long + 1)) # hours of sound, written fast enough: only long
    elif [ "$status" != 2 ]; then
        failure "$runs" "$original" "$case_file" "status $status: $(grep -v '^velto: ' "$work/trace" | head -c 300)"
    elif [ -s "$work/stdout" ]; then
        failure "$runs" "$original" "$case_file" "printed: $(head -c 200 "$work/stdout")"
    elif [ "$elapsed" -gt $((kStartMs + sound_ms / kRealTimeShare)) ]; then
        failure "$runs" "$original" "$case_file" "took ${elapsed} ms for ${sound_ms} ms of sound"
    fi
    runs=$((runs + 1))
done
echo "mutation run: $runs runs, $failed failed, $long stopped at the cap while writing sound fast enough, slowest ${slowest} ms of processor time (seed $seed)"
[ "$failed" = 0 ]
