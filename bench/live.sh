#!/usr/bin/env bash
# Live playback: velto against each kind's peer players (the table in
# bench/common.bash) on one private PulseAudio server
# (tests/e2e/pulse_server.sh), with a silent low-latency stream holding the
# null sink at 10 ms blocks so that timing shows. Every play is recorded from
# the sink's monitor (a constant recording latency is in every figure alike).
# The sampled kinds play 1 s and 20 s of a two-tone chord, judged exactly:
#   late after end    wall time minus the sound's length
#   first sound       start to the first sample at the sink, found by lining
#                     the capture up with velto's own decode of the file
# the synthesised kinds play 20 s songs (make_fixture song NAME), each player
# making its own sound:
#   first sound       start to the first audible sample (above 1e-4)
#   late after sound  the last audible sample (above -90 dBFS, about one step
#                     of 16-bit sound) to the command's return
#   sounding          first to last audible sample: the whole song is 20000 ms
#   dropouts          runs of exact silence of 10 ms or more inside the sound,
#                     their count and total length
# and for both:
#   CPU               user + system seconds per second of sound
#   peak memory       peak resident size (GNU time)
# Each as min / median / max, with velto's median over each peer's (for
# lateness and first sound, which a constant recording latency shifts, even
# below zero, the difference).
# The players take turns run by run, so that a busy moment of the machine
# falls on all alike.
#
#   bench/live.sh [--build DIR] [KIND...]   (default: build/, every kind of
#                                           the table; tools/setup.sh --bench)
# Environment: RUNS_SHORT (default 7) and RUNS_LONG (default 3) runs of the
# 1 s and 20 s sampled sounds, RUNS_SONG (default 5) of each song; SOUNDFONT
# (default TimGM6mb) for MIDI.
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
mapfile -t kinds < <(checked_kinds "${args[@]}")
require_built "$velto" "$compare"
require_tools parec pacat soxi
require_peers live "${kinds[@]}"

# One exact play of "$@": a sound of $3 ms whose decoded samples are the wave
# file $2 (stereo, at the capture rate $4 Hz); appends "late_ms
# first_sound_ms cpu_per_audio_s peak_kib" to $work/$1.runs.
exact_run() {
    local name=$1 reference=$2 ms=$3 rate=$4
    shift 4
    play_captured "$rate" "$@"
    local capture=$work/capture.raw elapsed start_bytes offset
    elapsed=$(sed -n 's/^ELAPSED_MS=//p' "$capture.elapsed")
    start_bytes=$(sed -n 's/^START_BYTES=//p' "$capture.elapsed")
    offset=$("$compare" "$reference" "$capture" 1 | sed -n 's/^OFFSET_FRAMES=\([0-9]*\).*/\1/p' || true)
    awk -v e="$elapsed" -v ms="$ms" -v o="${offset:-0}" -v s="$start_bytes" -v c="$run_cpu" \
        -v p="$run_peak_kib" -v r="$rate" \
        'BEGIN { printf "%d %.1f %.4f %d\n", e - ms, (o - s / 8) / (r / 1000), c / (ms / 1000), p }' \
        >>"$work/$name.runs"
}
# shellcheck disable=SC2034 # read by name in figure_table
exact_labels=("late after end (ms)" "first sound (ms)" "CPU s per audio s" "peak memory (KiB)")

# shellcheck disable=SC2034 # read by name in figure_table
song_labels=("first sound (ms)" "late after sound (ms)" "sounding (ms)" "dropouts" "dropout (ms)"
    "CPU s per audio s" "peak memory (KiB)")

report_fixture() {
    local kind=$1 fixture=$2 seconds=$3 runs file=$work/$2 reference=$work/reference.wav peer measure rate
    measure=$(kind_measure "$kind")
    runs=${RUNS_LONG:-3}
    [ "$measure" = song ] && runs=${RUNS_SONG:-5}
    [ "$measure" = exact ] && [ "$seconds" -lt 10 ] && runs=${RUNS_SHORT:-7}
    make_fixture "$fixture" "$seconds" "$file" tone
    # velto's own decode is the reference to line the captures up with, and
    # its rate the capture's (velto ends with status 2 after playing).
    rm -f "$reference"
    # shellcheck disable=SC2046,SC2091 # velto_command prints the command's words
    $(velto_command "wav:$reference" "$file") >/dev/null 2>&1 </dev/null || true
    [ -s "$reference" ] || { echo "$bench_name: velto does not decode $fixture" >&2; exit 1; }
    rate=$(soxi -V1 -r "$reference")
    local players=(velto)
    mapfile -t -O 1 players < <(kind_peers "$kind" live)
    declare -A commands=()
    commands[velto]=$(velto_command pulse "$file")
    for peer in "${players[@]:1}"; do commands[$peer]=$(peer_command "$kind" live "$peer" "$file" | tr '\n' ' '); done
    rm -f "$work"/*.runs
    for _ in $(seq "$runs"); do
        for peer in "${players[@]}"; do
            # shellcheck disable=SC2086
            if [ "$measure" = exact ]; then
                exact_run "$peer" "$reference" $((seconds * 1000)) "$rate" ${commands[$peer]}
            else
                song_run "$peer" $((seconds * 1000)) "$rate" ${commands[$peer]}
            fi
        done
    done
    echo
    echo "$kind: playing $fixture, $seconds s at $rate Hz, $runs runs each: min / median / max"
    figure_table 30 "${measure}_labels" "${players[@]}"
}

start_server --hold-latency
for kind in "${kinds[@]}"; do
    mapfile -t fixtures < <(kind_fixtures "$kind" live)
    for row in "${fixtures[@]}"; do
        # shellcheck disable=SC2086 # fixture, seconds
        report_fixture "$kind" $row
    done
done
