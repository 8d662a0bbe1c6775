#!/usr/bin/env bash
# Ogg Vorbis and Opus benchmark.
#
# Decoding speed: velto with VELTO_OUTPUT=null (samples discarded as fast as
# they come) against ffmpeg (its own decoders, to its null muxer) and the
# formats' own command-line decoders (oggdec to raw, opusdec to a 48 kHz
# float wave file, both into /dev/null), on 5 min of stereo noise-like sound
# at 44.1 kHz made by sox and encoded by oggenc -q 5 and opusenc at its
# default rate; in seconds of audio per CPU second, min / median / max, and
# the ratios of the medians. Then velto's peak memory on a 1 s and the 5 min
# file (flat: streamed in blocks).
#
# Live playback on one private PulseAudio server (tests/e2e/pulse_server.sh)
# with the sink held at 10 ms blocks, velto against paplay, as
# bench/playback.sh measures a WAV: lateness after the end (wall time minus
# the sound's length), first sound (start to first sample at the sink, from
# a capture of its monitor), CPU seconds per audio second, peak memory.
#
#   bench/ogg.sh [BUILD_DIR]      (default: build; needs sox, oggenc, oggdec,
#                                  opusenc, opusdec, ffmpeg, paplay, parec,
#                                  /usr/bin/time: tools/setup.sh --bench)
# Environment: RUNS (default 5) decoding runs; RUNS_SHORT (default 7) and
# RUNS_LONG (default 3) live runs of the 1 s and 10 s sounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
compare=$build/tests/output_compare
runs=${RUNS:-5}
runs_short=${RUNS_SHORT:-7}
runs_long=${RUNS_LONG:-3}
for tool in "$velto" "$compare"; do
    [ -x "$tool" ] || { echo "ogg.sh: $tool missing: build first (tools/build.sh)" >&2; exit 1; }
done
for tool in sox oggenc oggdec opusenc opusdec ffmpeg paplay parec /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "ogg.sh: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
done

# A temporary folder and the private server's helpers, cleaned up on exit.
here=$root/tests/e2e
# shellcheck source=../tests/e2e/common.bash
source "$here/common.bash"

# min median max of the numbers on standard input
stats() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s %s %s\n", v[1], m, v[NR]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
second() { echo "$1" | cut -d' ' -f2; }

# Encodes `seconds` of stereo 44.1 kHz sound into NAME.ogg and NAME.opus.
make_sound() {
    local name=$1 seconds=$2
    sox -n -r 44100 -b 16 -c 2 "$work/$name.wav" synth "$seconds" pinknoise vol 0.3 2>/dev/null
    oggenc -Q -q 5 -o "$work/$name.ogg" "$work/$name.wav"
    opusenc --quiet "$work/$name.wav" "$work/$name.opus"
}

# ---- decoding speed ----------------------------------------------------
# Audio seconds decoded per CPU second (user + system) for each of `runs`
# runs of "$@", as min median max. CPU time, not wall time: on a shared
# machine the wall clock also counts other programs' turns.
speed_runs() {
    local seconds=$1
    shift
    for _ in $(seq "$runs"); do
        local user system
        read -r user system < <({ TIMEFORMAT="%3U %3S"; time "$@" >/dev/null 2>&1; } 2>&1)
        awk -v u="$user" -v y="$system" -v s="$seconds" 'BEGIN { printf "%.0f\n", s / (u + y) }'
    done | stats
}

report_decoding() {
    local kind=$1 file=$2 seconds=$3
    shift 3
    local ours ffmpeg own
    ours=$(speed_runs "$seconds" env VELTO_OUTPUT=null "$velto" "$file")
    ffmpeg=$(speed_runs "$seconds" ffmpeg -nostdin -v error -threads 1 -i "$file" -f null -)
    own=$(speed_runs "$seconds" "$@")
    printf '%-8s %-26s %-26s %-26s %-14s %s\n' "$kind" "${ours// / \/ }" "${ffmpeg// / \/ }" "${own// / \/ }" \
        "$(ratio "$(second "$ours")" "$(second "$ffmpeg")")" "$(ratio "$(second "$ours")" "$(second "$own")")"
}

make_sound long 300
make_sound short 1
echo "Decoding 300 s of stereo sound, $runs runs each: audio seconds per CPU second, min / median / max"
printf '%-8s %-26s %-26s %-26s %-14s %s\n' "" velto ffmpeg "oggdec/opusdec" velto/ffmpeg velto/own
report_decoding Vorbis "$work/long.ogg" 300 oggdec -Q -R -o /dev/null "$work/long.ogg"
report_decoding Opus "$work/long.opus" 300 opusdec --quiet --rate 48000 --float "$work/long.opus" /dev/null

peak() { /usr/bin/time -f %M env VELTO_OUTPUT=null "$velto" "$1" 2>&1 >/dev/null | tail -n 1; }
for kind in ogg opus; do
    echo "velto peak memory ($kind): 1 s file $(peak "$work/short.$kind") KiB, 300 s file $(peak "$work/long.$kind") KiB"
done

# ---- live playback -----------------------------------------------------
start_server --hold-latency

# One run of a player on FILE of `ms` milliseconds whose decoded sound is
# REFERENCE (a float wave file at the rate the capture is taken at); appends
# "late_ms first_sound_ms cpu_per_audio_s peak_kib" to the player's file.
measure_once() {
    local name=$1 reference=$2 rate=$3 ms=$4
    shift 4
    local capture=$work/capture.raw
    # bash's own `time` gives CPU to the millisecond, GNU time the peak memory.
    "$harness" capture "$capture" "$rate" 2 bash -c 'TIMEFORMAT="%3U %3S"; { time /usr/bin/time -f %M -o "$0.mem" "$@" 2>/dev/null; } 2>"$0"' \
        "$work/time" "$@" >/dev/null 2>&1 </dev/null || true
    local elapsed start_bytes offset user system peak
    elapsed=$(sed -n 's/^ELAPSED_MS=//p' "$capture.elapsed")
    start_bytes=$(sed -n 's/^START_BYTES=//p' "$capture.elapsed")
    offset=$("$compare" "$reference" "$capture" 1 | sed -n 's/^OFFSET_FRAMES=\([0-9]*\).*/\1/p' || true)
    read -r user system < <(tail -n 1 "$work/time")
    peak=$(tail -n 1 "$work/time.mem")
    awk -v e="$elapsed" -v ms="$ms" -v o="${offset:-0}" -v s="$start_bytes" -v u="$user" -v y="$system" -v p="$peak" \
        -v r="$rate" 'BEGIN { printf "%d %.1f %.4f %d\n", e - ms, (o - s / 8) / (r / 1000), (u + y) / (ms / 1000), p }' \
        >>"$work/$name.runs"
}

report_live() {
    local kind=$1 extension=$2 rate=$3 seconds=$4 runs=$5
    local file=$work/live.$extension reference=$work/live.$extension.wav ms=$((seconds * 1000))
    make_sound live "$seconds"
    VELTO_OUTPUT="wav:$reference" "$velto" "$file" || true
    rm -f "$work"/*.runs
    for _ in $(seq "$runs"); do
        measure_once velto "$reference" "$rate" "$ms" "$velto" "$file"
        measure_once paplay "$reference" "$rate" "$ms" paplay "$file"
    done
    echo
    echo "Playing $seconds s of $kind, $runs runs each: min / median / max"
    printf '%-22s %-26s %-26s %s\n' "" velto paplay velto/paplay
    local labels=("late after end (ms)" "first sound (ms)" "CPU s per audio s" "peak memory (KiB)") column
    for column in 1 2 3 4; do
        local v p
        v=$(cut -d' ' -f"$column" "$work/velto.runs" | stats)
        p=$(cut -d' ' -f"$column" "$work/paplay.runs" | stats)
        printf '%-22s %-26s %-26s %s\n' "${labels[$((column - 1))]}" "${v// / \/ }" "${p// / \/ }" \
            "$(ratio "$(second "$v")" "$(second "$p")")"
    done
}

report_live Vorbis ogg 44100 1 "$runs_short"
report_live Opus opus 48000 1 "$runs_short"
report_live Vorbis ogg 44100 10 "$runs_long"
report_live Opus opus 48000 10 "$runs_long"
