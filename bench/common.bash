# Sourced by the benchmark scripts in bench/ right after `set -euo pipefail`,
# with the script's own arguments still in place ($1: the build folder,
# default build/). Defines nothing that runs by itself beyond the set-up:
#   root, build, velto, make_tone, compare   where the program and its helpers are
#   work, harness, start_server              a temporary folder and the private
#                                            PulseAudio server (tests/e2e/common.bash)
# and the helpers below: checks for what a script needs, min / median / max
# statistics, wall-time runs, and the measuring of one play on the server.

bench_name=$(basename "$0")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
# shellcheck disable=SC2034 # used by the scripts that source this file
make_tone=$build/tests/output_make_tone
compare=$build/tests/output_compare

# A temporary folder and the private server's helpers, cleaned up on exit.
here=$root/tests/e2e
# shellcheck source=../tests/e2e/common.bash
source "$here/common.bash"

# Exits with a reason unless every file given is an executable of the build.
require_built() {
    local tool
    for tool in "$@"; do
        [ -x "$tool" ] || { echo "$bench_name: $tool missing: build first (tools/build.sh)" >&2; exit 1; }
    done
}

# Exits with a reason unless every command given is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
    done
}

# ---- statistics -------------------------------------------------------------

# "min median max" of the numbers on standard input; the median of an even
# count is the mean of the middle two.
stats() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s %s %s\n", v[1], m, v[NR]}'; }
# The median of the numbers on standard input.
median() { stats | cut -d' ' -f2; }
# The median out of a "min median max" line given as $1.
median_of() { echo "$1" | cut -d' ' -f2; }
# "min median max" and the median of column $2 of file $1.
column_stats() { awk -v c="$2" '{print $c}' "$1" | stats; }
column_median() { column_stats "$1" "$2" | cut -d' ' -f2; }
# a / b to two decimals, "-" when b is 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }

# Prints the first $2 columns of file $1 as min/median/max cells 24 wide.
stat_cells() {
    local i
    for i in $(seq "$2"); do printf '%-24s' "$(column_stats "$1" "$i" | tr ' ' '/')"; done
}

# ---- decoding speed ---------------------------------------------------------

now() { date +%s.%N; }
# Prints the wall seconds of each of `runs` runs of "$@", one per line.
time_runs() {
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        "$@" >/dev/null 2>&1
        end=$(now)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
    done
}
# Turns wall seconds on standard input into samples per second of a file of
# $1 samples and prints "min median max".
rates() {
    local samples=$1
    sort -g | awk -v n="$samples" '{ r[NR] = n / $1 } END {
        printf "%.3g %.3g %.3g\n", r[NR], (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), r[1] }'
}
# One row of decoding speed: label in a column $1 wide, player, "min median max".
rate_row() {
    # shellcheck disable=SC2086 # the three figures are three words
    printf "%-${1}s %-8s min %-9s median %-9s max %s samples/s\n" "$2" "$3" $4
}
# velto's peak resident size in KiB decoding file $1 to the null output.
decode_peak_kib() { /usr/bin/time -f %M env VELTO_OUTPUT=null "$velto" "$1" 2>&1 >/dev/null | tail -n 1; }

# Whether "$@" loads the shared library named $1 ("yes" or "no").
loads_library() {
    local library=$1
    shift
    LD_DEBUG=files "$@" >/dev/null 2>"$work/ld.log" || true
    grep -q "file=$library" "$work/ld.log" && echo yes || echo no
}

# ---- playing on the private server ------------------------------------------

# Runs "$@" once while capturing the sink's monitor at $1 Hz stereo into
# $work/capture.raw (its timing in capture.raw.elapsed, see pulse_server.sh);
# sets played_user and played_system (CPU seconds) and played_peak_kib.
play_captured() {
    local rate=$1
    shift
    # bash's own `time` gives CPU to the millisecond (GNU time's %U and %S
    # stop at 10 ms); GNU time gives the peak memory.
    "$harness" capture "$work/capture.raw" "$rate" 2 bash -c \
        'TIMEFORMAT="%3U %3S"; { time /usr/bin/time -f %M -o "$0.mem" "$@" 2>/dev/null; } 2>"$0"' \
        "$work/time" "$@" >/dev/null 2>&1 </dev/null || true
    read -r played_user played_system < <(tail -n 1 "$work/time")
    # GNU time puts a line about a non-zero exit status first.
    played_peak_kib=$(tail -n 1 "$work/time.mem")
}

# One play of "$@", a sound of $4 ms whose decoded samples are the float or
# 16-bit wave file $2 at the capture rate $3 Hz; appends
# "late_ms first_sound_ms cpu_per_audio_s peak_kib" to $work/$1.runs.
# First sound is found by lining the capture up with the reference.
live_run() {
    local name=$1 reference=$2 rate=$3 ms=$4
    shift 4
    play_captured "$rate" "$@"
    local capture=$work/capture.raw elapsed start_bytes offset
    elapsed=$(sed -n 's/^ELAPSED_MS=//p' "$capture.elapsed")
    start_bytes=$(sed -n 's/^START_BYTES=//p' "$capture.elapsed")
    offset=$("$compare" "$reference" "$capture" 1 | sed -n 's/^OFFSET_FRAMES=\([0-9]*\).*/\1/p' || true)
    awk -v e="$elapsed" -v ms="$ms" -v o="${offset:-0}" -v s="$start_bytes" -v u="$played_user" \
        -v y="$played_system" -v p="$played_peak_kib" -v r="$rate" \
        'BEGIN { printf "%d %.1f %.4f %d\n", e - ms, (o - s / 8) / (r / 1000), (u + y) / (ms / 1000), p }' \
        >>"$work/$name.runs"
}

# Prints the four rows of live_run's figures: a column `width` ($1) wide of
# min / median / max for each player, then the ratio of velto's medians to
# those of each player in `against` ($2, separated by blanks). The players
# follow as NAME (of $work/NAME.runs) or NAME=HEADING.
live_table() {
    local width=$1 against=$2
    shift 2
    local player other row line
    local labels=("late after end (ms)" "first sound (ms)" "CPU s per audio s" "peak memory (KiB)")
    for row in 0 1 2 3 4; do
        if [ "$row" = 0 ]; then line=$(printf '%-22s' ""); else line=$(printf '%-22s' "${labels[$((row - 1))]}"); fi
        for player in "$@"; do
            local name=${player%%=*} heading=${player#*=} cell
            if [ "$row" = 0 ]; then
                cell=$heading
            else
                cell=$(cut -d' ' -f"$row" "$work/$name.runs" | stats)
                cell=${cell// / \/ }
            fi
            line+=$(printf " %-${width}s" "$cell")
        done
        local others i
        read -ra others <<<"$against"
        for i in "${!others[@]}"; do
            other=${others[$i]}
            if [ "$row" = 0 ]; then
                cell=velto/$other
            else
                cell=$(ratio "$(cut -d' ' -f"$row" "$work/velto.runs" | median)" \
                    "$(cut -d' ' -f"$row" "$work/$other.runs" | median)")
            fi
            if [ $((i + 1)) -lt ${#others[@]} ]; then line+=$(printf ' %-12s' "$cell"); else line+=" $cell"; fi
        done
        echo "$line"
    done
}

# Reads capture $1 (float stereo at $2 Hz) and its .elapsed file; prints
# "first_sound_ms late_ms" and then, for $3 = sounding, "sounding_ms" (first
# to last audible sample), for $3 = dropouts, "dropout_count dropout_ms"
# (runs of exact silence of 10 ms or more between the first and last sound).
# Audible: above 1e-4 for the start, above -90 dBFS (3.2e-5) for the end.
analyse_capture() {
    python3 - "$@" <<'EOF'
import array, sys
path, rate, what = sys.argv[1], int(sys.argv[2]), sys.argv[3]
per_ms = rate / 1000
info = dict(line.strip().split('=') for line in open(path + '.elapsed'))
samples = array.array('f')
samples.frombytes(open(path, 'rb').read())
frames = len(samples) // 2
start = int(info['START_BYTES']) // 8
end_of_command = start + int(info['ELAPSED_MS']) * per_ms
loud = lambda i, level: abs(samples[2 * i]) > level or abs(samples[2 * i + 1]) > level
first = next((i for i in range(start, frames) if loud(i, 1e-4)), None)
last = next((i for i in range(frames - 1, start, -1) if loud(i, 3.2e-5)), None)
if first is None or last is None:
    print(' '.join(['nan'] * (4 if what == 'dropouts' else 3)))
    sys.exit()
figures = ['%.1f' % ((first - start) / per_ms), '%.1f' % ((end_of_command - last) / per_ms)]
if what == 'dropouts':
    count, total, run = 0, 0, 0
    for i in range(first, last + 1):
        if samples[2 * i] == 0 and samples[2 * i + 1] == 0:
            run += 1
            continue
        if run >= rate // 100:
            count += 1
            total += run
        run = 0
    figures += ['%d' % count, '%.1f' % (total / per_ms)]
else:
    figures.append('%.1f' % ((last - first) / per_ms))
print(' '.join(figures))
EOF
}

# One play of "$@", a song of $3 ms, captured at $2 Hz; appends analyse_capture's
# figures (of kind $4) and "cpu_per_audio_s peak_mib" to $work/$1.runs.
song_run() {
    local name=$1 rate=$2 ms=$3 what=$4
    shift 4
    play_captured "$rate" "$@"
    echo "$(analyse_capture "$work/capture.raw" "$rate" "$what") $(awk -v u="$played_user" -v s="$played_system" \
        -v p="$played_peak_kib" -v ms="$ms" 'BEGIN { printf "%.4f %.1f", (u + s) / (ms / 1000), p / 1024 }')" \
        >>"$work/$name.runs"
}

# song_run `runs` times afresh: $work/$1.runs holds one line per run.
song_runs() {
    rm -f "$work/$1.runs"
    for _ in $(seq "$runs"); do song_run "$@"; done
}
