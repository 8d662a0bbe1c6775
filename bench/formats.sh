#!/usr/bin/env bash
# Compressed kinds of file: velto against each kind's peers.
#   decode   velto to its null output, ffmpeg to its null muxer, and the
#            format's own command-line decoder, on a minute of sound: wall
#            time (hyperfine), and how many times faster than real time
#   live     playback of a 10 s file on a private PulseAudio server against
#            paplay, measured as bench/playback.sh measures WAV: lateness
#            after the end, first sound, CPU per audio second, peak memory
# Each prints min / median / max and the ratio of the medians to velto's.
#
#   bench/formats.sh [BUILD_DIR] [KIND...]   (default: build, every kind;
#                                             tools/setup.sh --bench)
# Environment: RUNS (default 9) decoding runs, RUNS_LIVE (default 5).
#
# Adding a kind: a function make_KIND SOURCE.wav OUT that encodes a WAV,
# an array peers_KIND of "label|command" decoders (FILE is replaced by the
# file's name; their output is discarded), and KIND in `kinds`.
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
shift || true
runs=${RUNS:-9}
runs_live=${RUNS_LIVE:-5}
require_built "$velto" "$make_tone" "$compare"
require_tools hyperfine /usr/bin/time paplay parec sox ffmpeg flac

# ---- the kinds ------------------------------------------------------------
kinds=(flac)

make_flac() { flac -s -f -o "$2" "$1"; }
peers_flac=(
    "ffmpeg|ffmpeg -loglevel error -nostdin -i FILE -f null -"
    "flac -d|flac -s -d -c FILE"
)

# ---- helpers --------------------------------------------------------------
slashes() { echo "${1// / \/ }"; }

# Wall time of COMMAND (a string hyperfine runs without a shell) in ms:
# "min median max", then its mean CPU time (user + system), which a loaded
# machine disturbs less.
wall_ms() {
    hyperfine -N -i --warmup 1 --runs "$runs" --export-csv "$work/hf.csv" "$1" >/dev/null 2>&1
    # columns: command,mean,stddev,median,user,system,min,max (seconds)
    awk -F, 'NR == 2 { printf "%.1f %.1f %.1f %.1f\n", $7 * 1000, $4 * 1000, $8 * 1000, ($5 + $6) * 1000 }' "$work/hf.csv"
}

report_decoding() {
    local kind=$1 file=$2 seconds=$3 label=$4
    local make=peers_$kind[@]
    echo
    echo "Decoding $label ($seconds s of sound) to nothing, $runs runs"
    printf '%-12s %-28s %-14s %-12s %-14s %s\n' "" "wall ms: min / median / max" "x real time" "CPU ms" \
        "wall/velto" "CPU/velto"
    local v vm vc
    v=$(VELTO_OUTPUT=null wall_ms "$velto $file")
    vm=$(echo "$v" | cut -d' ' -f2)
    vc=$(echo "$v" | cut -d' ' -f4)
    printf '%-12s %-28s %-14s %-12s %-14s %s\n' velto "$(slashes "$(echo "$v" | cut -d' ' -f1-3)")" \
        "$(ratio "$((seconds * 1000))" "$vm")" "$vc" 1.00 1.00
    local peer
    for peer in "${!make}"; do
        local name=${peer%%|*} command=${peer#*|}
        local p pm pc
        p=$(wall_ms "${command//FILE/$file}")
        pm=$(echo "$p" | cut -d' ' -f2)
        pc=$(echo "$p" | cut -d' ' -f4)
        printf '%-12s %-28s %-14s %-12s %-14s %s\n' "$name" "$(slashes "$(echo "$p" | cut -d' ' -f1-3)")" \
            "$(ratio "$((seconds * 1000))" "$pm")" "$pc" "$(ratio "$pm" "$vm")" "$(ratio "$pc" "$vc")"
    done
}

report_live() {
    local kind=$1 wav=$2 file=$3 ms=$4
    rm -f "$work"/*.runs
    local run
    for run in $(seq "$runs_live"); do
        live_run velto "$wav" 44100 "$ms" "$velto" "$file"
        live_run paplay "$wav" 44100 "$ms" paplay "$file"
        live_run velto-wav "$wav" 44100 "$ms" "$velto" "$wav"
    done
    echo
    echo "Playing a $((ms / 1000)) s 44.1 kHz stereo $kind file live, $runs_live runs each: min / median / max"
    echo "(velto on the same sound as WAV for comparison)"
    live_table 28 paplay velto paplay "velto-wav=velto, WAV"
}

# ---- the runs -------------------------------------------------------------
[ $# -gt 0 ] && kinds=("$@")
sox -V1 -n -r 44100 -c 2 -b 16 "$work/minute.wav" synth 60 whitenoise sine 440 vol 0.7
sox -V1 -n -r 96000 -c 2 -b 24 "$work/hires.wav" synth 30 whitenoise sine 440 vol 0.7
"$make_tone" "$work/tone.wav" 44100 2 10000
start_server --hold-latency
for kind in "${kinds[@]}"; do
    "make_$kind" "$work/minute.wav" "$work/minute.$kind" 2>/dev/null
    report_decoding "$kind" "$work/minute.$kind" 60 "$kind, 44.1 kHz 16-bit stereo"
    "make_$kind" "$work/hires.wav" "$work/hires.$kind" 2>/dev/null
    report_decoding "$kind" "$work/hires.$kind" 30 "$kind, 96 kHz 24-bit stereo"
    "make_$kind" "$work/tone.wav" "$work/tone.$kind" 2>/dev/null
    report_live "$kind" "$work/tone.wav" "$work/tone.$kind" 10000
done
