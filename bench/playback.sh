#!/usr/bin/env bash
# Playback benchmark: velto against paplay and aplay on one private PulseAudio
# server (tests/e2e/pulse_server.sh), with a silent low-latency stream holding
# the null sink at 10 ms blocks so that timing shows. Prints min, median and
# max of several runs, and the ratios of the medians:
#   late        wall time minus the sound's duration
#   first sound time from the program's start to its first sample at the sink
#               (read from a capture of the sink's monitor; a constant
#               recording latency is in every figure alike)
#   CPU         user + system seconds per second of audio
#   memory      peak resident size (GNU time)
# and, for the usage banner and the not-found message, wall time (hyperfine)
# and peak memory against a minimal C program printing the same bytes.
#
#   bench/playback.sh [BUILD_DIR]      (default: build; needs hyperfine, time,
#                                       paplay, aplay: tools/setup.sh --bench)
# Environment: RUNS_SHORT (default 7) and RUNS_LONG (default 3) runs of the
# 1 s and 20 s sounds.
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs_short=${RUNS_SHORT:-7}
runs_long=${RUNS_LONG:-3}
require_built "$velto" "$make_tone" "$compare"
require_tools paplay aplay parec pacat hyperfine /usr/bin/time cc

start_server --hold-latency

report_playback() {
    local ms=$1 runs=$2
    local wav="$work/tone $ms ms.wav"
    "$make_tone" "$wav" 44100 2 "$ms"
    rm -f "$work"/*.runs
    local run
    for run in $(seq "$runs"); do
        live_run velto "$wav" 44100 "$ms" "$velto" "$wav"
        live_run paplay "$wav" 44100 "$ms" paplay "$wav"
        live_run aplay "$wav" 44100 "$ms" aplay -q -D pulse "$wav"
    done
    echo
    echo "Playing a $ms ms 44.1 kHz stereo WAV, $runs runs each: min / median / max"
    live_table 26 "paplay aplay" velto paplay aplay
}

# A C program that writes exactly `bytes_file` and exits with `status`.
make_printer() {
    local bytes_file=$1 status=$2 out=$3
    {
        echo '#include <unistd.h>'
        echo 'static const unsigned char text[] = {'
        od -An -v -tu1 "$bytes_file" | tr -s ' ' '\n' | grep -v '^$' | sed 's/$/,/' | tr -d '\n'
        echo '0};'
        echo "int main(void) { (void)!write(1, text, sizeof text - 1); return $status; }"
    } >"$out.c"
    cc -O2 -o "$out" "$out.c"
}

peak_kib() {
    local i
    for i in 1 2 3 4 5 6 7 8 9; do
        /usr/bin/time -f '%M' -o "$work/mem" "$@" >/dev/null 2>&1 || true
        tail -n 1 "$work/mem"
    done | median
}

wall_ms() {
    hyperfine -N -i --warmup 20 --runs 300 --export-csv "$work/hf.csv" "$1" >/dev/null 2>&1
    # columns: command,mean,stddev,median,user,system,min,max (seconds)
    awk -F, 'NR == 2 { printf "%.3f %.3f %.3f\n", $7 * 1000, $4 * 1000, $8 * 1000 }' "$work/hf.csv"
}

report_text_path() {
    local label=$1 status=$2
    shift 2
    "$@" >"$work/text.bytes" 2>/dev/null || true
    make_printer "$work/text.bytes" "$status" "$work/printer"
    local quoted
    quoted=$(printf '%q ' "$@")
    local v c vm cm
    v=$(wall_ms "$quoted")
    c=$(wall_ms "$work/printer")
    vm=$(peak_kib "$@")
    cm=$(peak_kib "$work/printer")
    printf '%-22s %-26s %-26s %s\n' "$label wall (ms)" "${v// / \/ }" "${c// / \/ }" \
        "$(ratio "$(median_of "$v")" "$(median_of "$c")")"
    printf '%-22s %-26s %-26s %s\n' "$label memory (KiB)" "$vm" "$cm" "$(ratio "$vm" "$cm")"
}

report_playback 1000 "$runs_short"
report_playback 20000 "$runs_long"

echo
echo "Text paths against a C program printing the same bytes: min / median / max (memory: median)"
printf '%-22s %-26s %-26s %s\n' "" velto "bare C" velto/C
report_text_path banner 2 "$velto"
report_text_path not-found 1 "$velto" "$work/no such file.wav"
