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

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
make_tone=$build/tests/output_make_tone
compare=$build/tests/output_compare
runs_short=${RUNS_SHORT:-7}
runs_long=${RUNS_LONG:-3}
for tool in "$velto" "$make_tone" "$compare"; do
    [ -x "$tool" ] || { echo "playback.sh: $tool missing: build first (tools/build.sh)" >&2; exit 1; }
done
for tool in paplay aplay parec pacat hyperfine /usr/bin/time cc; do
    command -v "$tool" >/dev/null || { echo "playback.sh: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
done

# A temporary folder and the private server's helpers, cleaned up on exit.
here=$root/tests/e2e
# shellcheck source=../tests/e2e/common.bash
source "$here/common.bash"

start_server --hold-latency

# min median max of the numbers on standard input
stats() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s %s %s\n", v[1], m, v[NR]}'; }
median() { stats | awk '{print $2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }

# One run of a player on a WAV of `ms` milliseconds; appends one line
# "late_ms first_sound_ms cpu_per_audio_s peak_kib" to the player's file.
measure_once() {
    local name=$1 wav=$2 ms=$3
    shift 3
    local capture=$work/capture.raw
    # bash's own `time` gives CPU to the millisecond (GNU time's %U and %S
    # stop at 10 ms); GNU time gives the peak memory.
    "$harness" capture "$capture" 44100 2 bash -c 'TIMEFORMAT="%3U %3S"; { time /usr/bin/time -f %M -o "$0.mem" "$@" 2>/dev/null; } 2>"$0"' \
        "$work/time" "$@" >/dev/null 2>&1 </dev/null || true
    local elapsed start_bytes offset
    elapsed=$(sed -n 's/^ELAPSED_MS=//p' "$capture.elapsed")
    start_bytes=$(sed -n 's/^START_BYTES=//p' "$capture.elapsed")
    offset=$("$compare" "$wav" "$capture" 1 | sed -n 's/^OFFSET_FRAMES=\([0-9]*\).*/\1/p' || true)
    # GNU time puts a line about a non-zero exit status first.
    read -r user system < <(tail -n 1 "$work/time")
    peak=$(tail -n 1 "$work/time.mem")
    awk -v e="$elapsed" -v ms="$ms" -v o="${offset:-0}" -v s="$start_bytes" -v u="$user" -v y="$system" -v p="$peak" \
        'BEGIN { printf "%d %.1f %.4f %d\n", e - ms, (o - s / 8) / 44.1, (u + y) / (ms / 1000), p }' \
        >>"$work/$name.runs"
}

report_playback() {
    local ms=$1 runs=$2
    local wav="$work/tone $ms ms.wav"
    "$make_tone" "$wav" 44100 2 "$ms"
    rm -f "$work"/*.runs
    local run
    for run in $(seq "$runs"); do
        measure_once velto "$wav" "$ms" "$velto" "$wav"
        measure_once paplay "$wav" "$ms" paplay "$wav"
        measure_once aplay "$wav" "$ms" aplay -q -D pulse "$wav"
    done
    echo
    echo "Playing a $ms ms 44.1 kHz stereo WAV, $runs runs each: min / median / max"
    printf '%-22s %-26s %-26s %-26s %-12s %s\n' "" velto paplay aplay velto/paplay velto/aplay
    local column label
    local labels=("late after end (ms)" "first sound (ms)" "CPU s per audio s" "peak memory (KiB)")
    for column in 1 2 3 4; do
        label=${labels[$((column - 1))]}
        local v p a
        v=$(cut -d' ' -f"$column" "$work/velto.runs" | stats)
        p=$(cut -d' ' -f"$column" "$work/paplay.runs" | stats)
        a=$(cut -d' ' -f"$column" "$work/aplay.runs" | stats)
        printf '%-22s %-26s %-26s %-26s %-12s %s\n' "$label" "${v// / \/ }" "${p// / \/ }" "${a// / \/ }" \
            "$(ratio "$(echo "$v" | cut -d' ' -f2)" "$(echo "$p" | cut -d' ' -f2)")" \
            "$(ratio "$(echo "$v" | cut -d' ' -f2)" "$(echo "$a" | cut -d' ' -f2)")"
    done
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
        "$(ratio "$(echo "$v" | cut -d' ' -f2)" "$(echo "$c" | cut -d' ' -f2)")"
    printf '%-22s %-26s %-26s %s\n' "$label memory (KiB)" "$vm" "$cm" "$(ratio "$vm" "$cm")"
}

report_playback 1000 "$runs_short"
report_playback 20000 "$runs_long"

echo
echo "Text paths against a C program printing the same bytes: min / median / max (memory: median)"
printf '%-22s %-26s %-26s %s\n' "" velto "bare C" velto/C
report_text_path banner 2 "$velto"
report_text_path not-found 1 "$velto" "$work/no such file.wav"
