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

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
runs_short=${RUNS_SHORT:-7}
runs_long=${RUNS_LONG:-3}
require_built "$velto" "$compare"
require_tools sox oggenc oggdec opusenc opusdec ffmpeg paplay parec /usr/bin/time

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
        "$(ratio "$(median_of "$ours")" "$(median_of "$ffmpeg")")" "$(ratio "$(median_of "$ours")" "$(median_of "$own")")"
}

make_sound long 300
make_sound short 1
echo "Decoding 300 s of stereo sound, $runs runs each: audio seconds per CPU second, min / median / max"
printf '%-8s %-26s %-26s %-26s %-14s %s\n' "" velto ffmpeg "oggdec/opusdec" velto/ffmpeg velto/own
report_decoding Vorbis "$work/long.ogg" 300 oggdec -Q -R -o /dev/null "$work/long.ogg"
report_decoding Opus "$work/long.opus" 300 opusdec --quiet --rate 48000 --float "$work/long.opus" /dev/null

for kind in ogg opus; do
    echo "velto peak memory ($kind): 1 s file $(decode_peak_kib "$work/short.$kind") KiB," \
        "300 s file $(decode_peak_kib "$work/long.$kind") KiB"
done

# ---- live playback -----------------------------------------------------
start_server --hold-latency

report_live() {
    local kind=$1 extension=$2 rate=$3 seconds=$4 runs=$5
    local file=$work/live.$extension reference=$work/live.$extension.wav ms=$((seconds * 1000))
    make_sound live "$seconds"
    VELTO_OUTPUT="wav:$reference" "$velto" "$file" || true
    rm -f "$work"/*.runs
    for _ in $(seq "$runs"); do
        live_run velto "$reference" "$rate" "$ms" "$velto" "$file"
        live_run paplay "$reference" "$rate" "$ms" paplay "$file"
    done
    echo
    echo "Playing $seconds s of $kind, $runs runs each: min / median / max"
    live_table 26 paplay velto paplay
}

report_live Vorbis ogg 44100 1 "$runs_short"
report_live Opus opus 48000 1 "$runs_short"
report_live Vorbis ogg 44100 10 "$runs_long"
report_live Opus opus 48000 10 "$runs_long"
