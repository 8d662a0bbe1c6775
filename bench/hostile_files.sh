#!/usr/bin/env bash
# Small files that once cost far more than their sound (made by the build's
# make_fixture, from tests/fixtures/hostile.cpp), played with VELTO_OUTPUT=null by this build
# and, when given, an older one. For each file and build it prints the exit
# status, the CPU seconds (user + system; min, median and max of RUNS runs),
# the peak memory (largest of the runs), the time to the first frame (from
# a run with VELTO_OUTPUT=wav:, the moment the first samples reach the
# file; libsndfile writes 32 KiB at a time, so this includes decoding up
# to 32 KiB of output), and the length of the sound the
# current build gives, with how many times faster than real time it
# decodes it. A run that has used LIMIT seconds of CPU is stopped and
# shown as such (its CPU figure is then a lower bound), and its first frame
# is not timed.
#
#   bench/hostile_files.sh [BUILD_DIR] [OLD_BUILD_DIR]
#                          (default: build; needs python3 and
#                           /usr/bin/time: tools/setup.sh --bench)
# Environment: RUNS (default 3), LIMIT (default 60), SOUNDFONT (default:
# the system's; MIDI files only), FILES (default: all of them).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
old=${2:+$(cd "$2" && pwd)}
runs=${RUNS:-3}
limit=${LIMIT:-60}
for tool in python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "hostile_files.sh: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
done
for tool in velto make_fixture; do
    [ -x "$build/$tool" ] || { echo "hostile_files.sh: $build/$tool missing: build first (tools/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"
for fixture in voc:rate_loop voc:rate_runs voc:rate_flips voc:marker_loop voc:nested voc:sparse voc:click \
    midi:empty_events midi:controllers ogg:chain1000 ogg:chain10000 opus:chain1000 opus:chain10000 \
    chip:lying_length chip:gzip_bomb; do
    kind=${fixture%%:*} name=${fixture#*:}
    "$build/make_fixture" "$kind" "$name" "$work/files/$name.${kind/midi/mid}" || exit 1
done
soundfont=()
[ -n "${SOUNDFONT:-}" ] && soundfont=("VELTO_SOUNDFONT=$SOUNDFONT")

# One run: prints "status cpu_seconds peak_kib" ("stopped" for the status
# when LIMIT ran out).
run_once() {
    local velto=$1 file=$2
    # A CPU limit, not a wall-clock one, so that time still measures the
    # program itself when the limit ends it.
    (
        ulimit -t "$limit"
        /usr/bin/time -o "$work/time" -f "%x %U %S %M" env VELTO_OUTPUT=null "${soundfont[@]}" "$velto" "$file" \
            >/dev/null 2>&1
    )
    # The last line holds the figures; a line before it names a signal.
    local status user system peak
    read -r status user system peak <<<"$(tail -n 1 "$work/time")"
    grep -q "signal" "$work/time" && status=stopped
    awk -v s="$status" -v u="$user" -v y="$system" -v m="$peak" 'BEGIN { printf "%s %.2f %d\n", s, u + y, m }'
}

# Seconds from the program's start to the first samples in its output
# file, and the seconds of sound written (0 when none), from one run with
# VELTO_OUTPUT=wav: (the file's size is watched every millisecond).
first_frame() {
    local velto=$1 file=$2
    rm -f "$work/out.wav"
    env "${soundfont[@]}" python3 - "$velto" "$file" "$work/out.wav" "$limit" <<'PY'
import os, struct, subprocess, sys, time
velto, path, out, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
env = dict(os.environ, VELTO_OUTPUT="wav:" + out)
start = time.monotonic()
child = subprocess.Popen([velto, path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
first = None
# libsndfile writes a header of at most 112 bytes at open; then come samples.
while child.poll() is None and time.monotonic() - start < limit:
    if first is None and os.path.exists(out) and os.path.getsize(out) > 112:
        first = time.monotonic() - start
    time.sleep(0.001)
if child.poll() is None:
    child.kill()
    child.wait()
elif first is None and os.path.exists(out) and os.path.getsize(out) > 112:
    first = time.monotonic() - start
seconds = 0.0
try:
    data = open(out, "rb").read()
    at = data.find(b"fmt ")
    channels, rate = struct.unpack("<HI", data[at + 10:at + 16])
    bits = struct.unpack("<H", data[at + 22:at + 24])[0]
    seconds = (len(data) - data.find(b"data") - 8) / (channels * bits // 8) / rate
except Exception:
    pass
print("%s %.3f" % ("%.3f" % first if first is not None else "none", seconds))
PY
}

# Prints one row per build for `file`.
report() {
    local name=$1 file=$2 label velto
    for label in after before; do
        velto=$build/velto
        if [ "$label" = before ]; then
            [ -n "$old" ] || continue
            velto=$old/velto
        fi
        : >"$work/cpu"
        local status="" peak=0 stopped=0
        for _ in $(seq "$runs"); do
            read -r s c m <<<"$(run_once "$velto" "$file")"
            status=$s
            echo "$c" >>"$work/cpu"
            [ "$m" -gt "$peak" ] && peak=$m
            # A run that hit the limit is not repeated.
            if [ "$s" = stopped ]; then stopped=1; break; fi
        done
        local cpu first sound
        cpu=$(sort -g "$work/cpu" | awk '{ v[NR] = $1 } END {
            printf "%s/%s/%s", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }')
        if [ "$stopped" = 1 ]; then
            first="-"
            sound="-"
        else
            read -r first sound <<<"$(first_frame "$velto" "$file")"
        fi
        local speed="-"
        if [ "$sound" != "-" ]; then
            speed=$(awk -v s="$sound" -v c="$(sort -g "$work/cpu" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
                'BEGIN { if (c < 0.01) printf ">%.0fx", s / 0.01; else printf "%.0fx", s / c }')
        fi
        printf '%-18s %-6s status %-8s cpu s %-22s peak %7d KiB  first frame %-7s sound %9s s  %s\n' \
            "$name" "$label" "$status" "$cpu" "$peak" "$first" "$sound" "$speed"
        name=""
    done
}

echo "Hostile files, $runs runs each (min/median/max CPU seconds), limit ${limit} s a run"
for file in ${FILES:-rate_loop.voc rate_runs.voc rate_flips.voc marker_loop.voc nested.voc sparse.voc click.voc \
    empty_events.mid controllers.mid chain1000.ogg chain10000.ogg chain1000.opus chain10000.opus}; do
    report "$file" "$work/files/$file"
done
