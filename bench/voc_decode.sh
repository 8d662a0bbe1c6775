#!/usr/bin/env bash
# VOC decoding speed: velto's VOC path (the program with VELTO_OUTPUT=null,
# which discards samples as fast as they come) against sox and ffmpeg
# decoding the same file to raw 16-bit PCM. Files are made by sox: 10 min
# of 16-bit mono at 44100 Hz, 10 min of 8-bit mono at 22050 Hz, and the
# same 8-bit sound with every other block at 11025 Hz (which velto converts
# to one rate; sox stops at the first change and ffmpeg ignores it, so the
# figures for that file compare unequal work and are printed for velto only).
# Prints min, median and max samples per second of several runs and the
# ratios of the medians, then velto's peak memory on a 1 s and a 10 min file.
#
#   bench/voc_decode.sh [BUILD_DIR]      (default: build; needs sox, ffmpeg,
#                                         /usr/bin/time: tools/setup.sh --bench)
# Environment: RUNS (default 5).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
require_built "$velto"
require_tools sox ffmpeg /usr/bin/time

seconds=600
sox -n -r 44100 -b 16 -e signed -c 1 "$work/s16.voc" synth $seconds sine 440 sine 1234 remix - gain -6
sox -n -r 22050 -b 8 -e unsigned -c 1 "$work/u8.voc" synth $seconds sine 440 gain -6
sox -n -r 22050 -b 8 -e unsigned -c 1 "$work/short.voc" synth 1 sine 440 gain -6

# The 8-bit file again, its data cut into 1 s blocks, every other one
# marked 11025 Hz (time constant 165) instead of 22050 Hz (time constant 211).
python3 - "$work/u8.voc" "$work/rates.voc" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = data[20] | data[21] << 8
# sox writes one type 1 block: tc, codec, samples
assert data[start] == 1
size = data[start + 1] | data[start + 2] << 8 | data[start + 3] << 16
samples = data[start + 6:start + 4 + size]
out = bytearray(data[:start])
for i in range(0, len(samples), 22050):
    piece = samples[i:i + 22050]
    tc = 165 if (i // 22050) % 2 else 211
    body = bytes([tc, 0]) + piece
    out += bytes([1, len(body) & 255, len(body) >> 8 & 255, len(body) >> 16]) + body
out += b"\0"
open(sys.argv[2], "wb").write(out)
PY

report() {
    local name=$1 file=$2 samples=$3
    local ours theirs_sox theirs_ffmpeg
    ours=$(time_runs env VELTO_OUTPUT=null "$velto" "$file" | rates "$samples")
    theirs_sox=$(time_runs sox "$file" -t raw -e signed -b 16 "$work/out.raw" | rates "$samples")
    theirs_ffmpeg=$(time_runs ffmpeg -nostdin -v error -y -i "$file" -f s16le -acodec pcm_s16le "$work/out.raw" | rates "$samples")
    rate_row 28 "$name" velto "$ours"
    rate_row 28 "" sox "$theirs_sox"
    rate_row 28 "" ffmpeg "$theirs_ffmpeg"
    awk -v v="$(median_of "$ours")" -v s="$(median_of "$theirs_sox")" -v f="$(median_of "$theirs_ffmpeg")" \
        'BEGIN { printf "%-28s velto/sox %.1f   velto/ffmpeg %.1f  (ratio of median samples/s)\n", "", v / s, v / f }'
}

echo "VOC decoding, $runs runs each, ${seconds} s files"
report "16-bit 44100 Hz" "$work/s16.voc" $((44100 * seconds))
report "8-bit 22050 Hz" "$work/u8.voc" $((22050 * seconds))
printf '%-28s %-8s min %-9s median %-9s max %s samples/s (of output)\n' "8-bit, rate every other 1 s" velto \
    $(time_runs env VELTO_OUTPUT=null "$velto" "$work/rates.voc" | rates $((22050 * seconds)))

echo "velto peak memory: 1 s file $(decode_peak_kib "$work/short.voc") KiB," \
    "10 min file $(decode_peak_kib "$work/u8.voc") KiB," \
    "10 min with rate changes $(decode_peak_kib "$work/rates.voc") KiB"
