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

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
runs_short=${RUNS_SHORT:-7}
runs_long=${RUNS_LONG:-3}
require_built "$velto" "$compare"
require_tools lame mpg123 ffmpeg sox paplay parec pacat /usr/bin/time

# ---- decoding speed

seconds=600
sox -n -r 44100 -b 16 -c 2 "$work/long.wav" synth $seconds sine 440 sine 1234 gain -6
sox -n -r 22050 -b 16 -c 2 "$work/long22.wav" synth $seconds sine 440 sine 1234 gain -6
lame --quiet -b 128 "$work/long.wav" "$work/cbr.mp3"
lame --quiet -V 2 "$work/long.wav" "$work/vbr.mp3"
lame --quiet -b 64 "$work/long22.wav" "$work/mpeg2.mp3"
rm -f "$work/long.wav" "$work/long22.wav"

report_decoding() {
    local name=$1 file=$2 samples=$3
    local ours ffmpeg mpg123
    ours=$(time_runs env VELTO_OUTPUT=null "$velto" "$file" | rates "$samples")
    ffmpeg=$(time_runs ffmpeg -nostdin -v error -i "$file" -f null - | rates "$samples")
    mpg123=$(time_runs mpg123 -q -t "$file" | rates "$samples")
    rate_row 24 "$name" velto "$ours"
    rate_row 24 "" ffmpeg "$ffmpeg"
    rate_row 24 "" mpg123 "$mpg123"
    printf '%-24s velto/ffmpeg %s   velto/mpg123 %s  (ratio of median samples/s)\n' "" \
        "$(ratio "$(median_of "$ours")" "$(median_of "$ffmpeg")")" \
        "$(ratio "$(median_of "$ours")" "$(median_of "$mpg123")")"
}

echo "MP3 decoding to a null output, $runs runs each, ${seconds} s files"
report_decoding "CBR 128 kbit/s 44.1 kHz" "$work/cbr.mp3" $((44100 * 2 * seconds))
report_decoding "VBR -V 2 44.1 kHz" "$work/vbr.mp3" $((44100 * 2 * seconds))
report_decoding "MPEG-2 64 kbit/s 22 kHz" "$work/mpeg2.mp3" $((22050 * 2 * seconds))
echo "velto peak memory decoding the 10 min VBR file: $(decode_peak_kib "$work/vbr.mp3") KiB"
rm -f "$work/cbr.mp3" "$work/vbr.mp3" "$work/mpeg2.mp3"

# ---- live playback

start_server --hold-latency

report_playback() {
    local ms=$1 runs=$2
    local wav="$work/tone.wav" mp3="$work/tone $ms ms.mp3" reference="$work/reference.wav"
    sox -n -r 44100 -b 16 -c 2 "$wav" synth "$(awk -v ms="$ms" 'BEGIN { print ms / 1000 }')" sine 440 sine 660 gain -6
    lame --quiet -V 2 "$wav" "$mp3"
    mpg123 -q -e f32 -w "$reference" "$mp3"
    rm -f "$work"/*.runs
    local run
    for run in $(seq "$runs"); do
        live_run velto "$reference" 44100 "$ms" "$velto" "$mp3"
        live_run paplay "$reference" 44100 "$ms" paplay "$mp3"
    done
    echo
    echo "Playing a $ms ms 44.1 kHz stereo VBR MP3, $runs runs each: min / median / max"
    live_table 26 paplay velto paplay
}

report_playback 1000 "$runs_short"
report_playback 20000 "$runs_long"
