#!/usr/bin/env bash
# MP3 benchmark, in two parts.
#
# Decoding speed: velto's MPEG audio path (the program with VELTO_OUTPUT=null,
# which discards samples as fast as they come) against ffmpeg decoding to
# its null output and the mpg123 command line in its test mode (decode, no
# output), on 10 min files made by lame: 128 kbit/s CBR and VBR -V 2, both
# 44.1 kHz stereo, and MPEG-2 Layer III at 22.05 kHz. Prints min, median and
# max samples per second and the ratios of the medians.
#
# Live playback on a private PulseAudio server (tests/e2e/pulse_server.sh),
# the way bench/playback.sh measures WAV playback: velto against paplay
# (which reads MP3 through libsndfile) on VBR files of 1 s and 20 s:
#   late        wall time minus the sound's duration
#   first sound time from the program's start to its first sample at the sink
#   CPU         user + system seconds per second of audio
#   memory      peak resident size (GNU time)
#
#   bench/mp3.sh [BUILD_DIR]      (default: build; needs lame, mpg123, ffmpeg,
#                                  paplay, /usr/bin/time: tools/setup.sh --bench)
# Environment: RUNS (default 5) decoding runs; RUNS_SHORT (default 7) and
# RUNS_LONG (default 3) runs of the 1 s and 20 s sounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
compare=$build/tests/output_compare
runs=${RUNS:-5}
runs_short=${RUNS_SHORT:-7}
runs_long=${RUNS_LONG:-3}
for tool in "$velto" "$compare"; do
    [ -x "$tool" ] || { echo "mp3.sh: $tool missing: build first (tools/build.sh)" >&2; exit 1; }
done
for tool in lame mpg123 ffmpeg sox paplay parec pacat /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "mp3.sh: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
done

# A temporary folder and the private server's helpers, cleaned up on exit.
here=$root/tests/e2e
# shellcheck source=../tests/e2e/common.bash
source "$here/common.bash"

# min median max of the numbers on standard input
stats() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s %s %s\n", v[1], m, v[NR]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
median() { cut -d' ' -f2; }

# ---- decoding speed

seconds=600
sox -n -r 44100 -b 16 -c 2 "$work/long.wav" synth $seconds sine 440 sine 1234 gain -6
sox -n -r 22050 -b 16 -c 2 "$work/long22.wav" synth $seconds sine 440 sine 1234 gain -6
lame --quiet -b 128 "$work/long.wav" "$work/cbr.mp3"
lame --quiet -V 2 "$work/long.wav" "$work/vbr.mp3"
lame --quiet -b 64 "$work/long22.wav" "$work/mpeg2.mp3"
rm -f "$work/long.wav" "$work/long22.wav"

now() { date +%s.%N; }
# Prints the wall seconds of each run of "$@", one per line.
time_runs() {
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        "$@" >/dev/null 2>&1
        end=$(now)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
    done
}
# Turns wall seconds into samples per second and prints "min median max".
rates() {
    local samples=$1
    sort -g | awk -v n="$samples" '{ r[NR] = n / $1 } END {
        printf "%.3g %.3g %.3g\n", r[NR], (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), r[1] }'
}

report_decoding() {
    local name=$1 file=$2 samples=$3
    local ours ffmpeg mpg123
    ours=$(time_runs env VELTO_OUTPUT=null "$velto" "$file" | rates "$samples")
    ffmpeg=$(time_runs ffmpeg -nostdin -v error -i "$file" -f null - | rates "$samples")
    mpg123=$(time_runs mpg123 -q -t "$file" | rates "$samples")
    printf '%-24s %-8s min %-9s median %-9s max %s samples/s\n' "$name" velto $ours
    printf '%-24s %-8s min %-9s median %-9s max %s samples/s\n' "" ffmpeg $ffmpeg
    printf '%-24s %-8s min %-9s median %-9s max %s samples/s\n' "" mpg123 $mpg123
    printf '%-24s velto/ffmpeg %s   velto/mpg123 %s  (ratio of median samples/s)\n' "" \
        "$(ratio "$(echo "$ours" | median)" "$(echo "$ffmpeg" | median)")" \
        "$(ratio "$(echo "$ours" | median)" "$(echo "$mpg123" | median)")"
}

echo "MP3 decoding to a null output, $runs runs each, ${seconds} s files"
report_decoding "CBR 128 kbit/s 44.1 kHz" "$work/cbr.mp3" $((44100 * 2 * seconds))
report_decoding "VBR -V 2 44.1 kHz" "$work/vbr.mp3" $((44100 * 2 * seconds))
report_decoding "MPEG-2 64 kbit/s 22 kHz" "$work/mpeg2.mp3" $((22050 * 2 * seconds))
peak() { /usr/bin/time -f %M env VELTO_OUTPUT=null "$velto" "$1" 2>&1 >/dev/null | tail -n 1; }
echo "velto peak memory decoding the 10 min VBR file: $(peak "$work/vbr.mp3") KiB"
rm -f "$work/cbr.mp3" "$work/vbr.mp3" "$work/mpeg2.mp3"

# ---- live playback

start_server --hold-latency

# One run of a player on an MP3 of `ms` milliseconds whose decoded samples
# are in `reference`; appends "late_ms first_sound_ms cpu_per_audio_s
# peak_kib" to the player's file (as bench/playback.sh does for WAV).
measure_once() {
    local name=$1 reference=$2 ms=$3
    shift 3
    local capture=$work/capture.raw
    "$harness" capture "$capture" 44100 2 bash -c 'TIMEFORMAT="%3U %3S"; { time /usr/bin/time -f %M -o "$0.mem" "$@" 2>/dev/null; } 2>"$0"' \
        "$work/time" "$@" >/dev/null 2>&1 </dev/null || true
    local elapsed start_bytes offset user system peak
    elapsed=$(sed -n 's/^ELAPSED_MS=//p' "$capture.elapsed")
    start_bytes=$(sed -n 's/^START_BYTES=//p' "$capture.elapsed")
    offset=$("$compare" "$reference" "$capture" 1 | sed -n 's/^OFFSET_FRAMES=\([0-9]*\).*/\1/p' || true)
    read -r user system < <(tail -n 1 "$work/time")
    peak=$(tail -n 1 "$work/time.mem")
    awk -v e="$elapsed" -v ms="$ms" -v o="${offset:-0}" -v s="$start_bytes" -v u="$user" -v y="$system" -v p="$peak" \
        'BEGIN { printf "%d %.1f %.4f %d\n", e - ms, (o - s / 8) / 44.1, (u + y) / (ms / 1000), p }' \
        >>"$work/$name.runs"
}

report_playback() {
    local ms=$1 runs=$2
    local wav="$work/tone.wav" mp3="$work/tone $ms ms.mp3" reference="$work/reference.wav"
    sox -n -r 44100 -b 16 -c 2 "$wav" synth "$(awk -v ms="$ms" 'BEGIN { print ms / 1000 }')" sine 440 sine 660 gain -6
    lame --quiet -V 2 "$wav" "$mp3"
    mpg123 -q -e f32 -w "$reference" "$mp3"
    rm -f "$work"/*.runs
    local run
    for run in $(seq "$runs"); do
        measure_once velto "$reference" "$ms" "$velto" "$mp3"
        measure_once paplay "$reference" "$ms" paplay "$mp3"
    done
    echo
    echo "Playing a $ms ms 44.1 kHz stereo VBR MP3, $runs runs each: min / median / max"
    printf '%-22s %-26s %-26s %s\n' "" velto paplay velto/paplay
    local column labels=("late after end (ms)" "first sound (ms)" "CPU s per audio s" "peak memory (KiB)")
    for column in 1 2 3 4; do
        local v p
        v=$(cut -d' ' -f"$column" "$work/velto.runs" | stats)
        p=$(cut -d' ' -f"$column" "$work/paplay.runs" | stats)
        printf '%-22s %-26s %-26s %s\n' "${labels[$((column - 1))]}" "${v// / \/ }" "${p// / \/ }" \
            "$(ratio "$(echo "$v" | median)" "$(echo "$p" | median)")"
    done
}

report_playback 1000 "$runs_short"
report_playback 20000 "$runs_long"
