#!/usr/bin/env bash
# The cost of walking ALAC packets (mm/decode/sndfile/alac_packets.h) in a
# CAF that has lost its packet table: MINUTES of stereo 44.1 kHz noise over
# a tone, encoded by ffmpeg, played with VELTO_OUTPUT=null whole and cut
# just before its packet table (the same sound, found by the walk). For each
# file, min / median / max of RUNS runs of the CPU seconds (user + system)
# and the peak memory (KiB), then the walk's cost: the difference of the
# medians, which comes before the first sound, per minute of sound.
#
#   bench/alac_walk.sh [--build DIR]   (default build/; needs ffmpeg, sox,
#                                      python3 and /usr/bin/time:
#                                      tools/setup.sh --bench)
# Environment: RUNS (default 5), MINUTES (default 10).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
minutes=${MINUTES:-10}
require_built "$velto"
require_tools ffmpeg sox python3 /usr/bin/time

sox -V1 -n -r 44100 -c 2 -b 16 "$work/long.wav" synth $((minutes * 60)) whitenoise sine 440 vol 0.5
ffmpeg -loglevel error -y -i "$work/long.wav" -c:a alac "$work/whole.caf"
# The copy ends where ffmpeg's packet table, after the audio, starts.
python3 - "$work/whole.caf" "$work/cut.caf" <<'PYTHON'
import struct, sys
caf = open(sys.argv[1], "rb").read()
at = 8
while caf[at:at + 4] != b"pakt":
    at += 12 + struct.unpack(">q", caf[at + 4:at + 12])[0]
open(sys.argv[2], "wb").write(caf[:at])
PYTHON

printf '%-8s %-26s %s\n' file "CPU s (min / median / max)" "peak KiB (min / median / max)"
for name in whole cut; do
    : >"$work/$name.runs"
    for _ in $(seq "$runs"); do
        /usr/bin/time -o "$work/time" -f "%U %S %M" env VELTO_OUTPUT=null "$velto" "$work/$name.caf" >/dev/null 2>&1 || true
        # velto ends with status 2; GNU time says so on a line of its own.
        read -r user system peak < <(tail -n 1 "$work/time")
        awk -v u="$user" -v s="$system" -v m="$peak" 'BEGIN { printf "%.2f %d\n", u + s, m }' >>"$work/$name.runs"
    done
    cpu=$(cut -d' ' -f1 "$work/$name.runs" | stats)
    memory=$(cut -d' ' -f2 "$work/$name.runs" | stats)
    printf '%-8s %-26s %s\n' "$name" "${cpu// / \/ }" "${memory// / \/ }"
done
awk -v w="$(column_median "$work/whole.runs" 1)" -v c="$(column_median "$work/cut.runs" 1)" -v m="$minutes" \
    'BEGIN { printf "walk: %.2f s of CPU, %.3f s per minute of sound\n", c - w, (c - w) / m }'
