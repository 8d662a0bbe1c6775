#!/usr/bin/env bash
# Writes the seed corpus of the FFmpeg decoder's fuzz target and of the MP4
# box walker's (fuzz/corpus/ffmpeg): a tenth of a second of each kind, made
# by the ffmpeg command, and a damaged copy of the containers whose index can
# lie; and the same files' heads for the recognisers' target.
#
#   fuzz/make_ffmpeg_corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/ffmpeg
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() {  # NAME RATE CHANNELS OPTIONS...
    local name=$1 rate=$2 channels=$3
    shift 3
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=${seconds:-0.1}" \
        -ac "$channels" "$@" "$out/$name"
}
make aac.m4a 8000 1 -c:a aac -b:a 16k -f ipod
make alac.m4a 8000 1 -c:a alac -f ipod
make mp3.mp4 16000 1 -c:a libmp3lame -b:a 8k -f mp4
make opus.webm 8000 1 -c:a libopus -b:a 6k -f webm
make flac.mkv 8000 1 -c:a flac -f matroska
make pcm.mkv 8000 2 -c:a pcm_s16le -f matroska
make wma.asf 8000 1 -c:a wmav2 -b:a 24k -f asf
make adts.aac 8000 1 -c:a aac -b:a 16k -f adts
make ac3.ac3 32000 1 -c:a ac3 -b:a 32k -f ac3
make eac3.eac3 32000 1 -c:a eac3 -b:a 32k -f eac3
make dts.dts 44100 2 -strict -2 -c:a dca -f dts
make tta.tta 8000 1 -c:a tta -f tta
# GSM is recognised from 8 frames (of 20 ms) on.
seconds=0.3 make gsm.gsm 8000 1 -c:a libgsm -f gsm

python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
m4a = open(out + "/aac.m4a", "rb").read()
mkv = open(out + "/flac.mkv", "rb").read()

def patch(data, tag, offset, value):
    at = data.find(tag) - 4 + offset
    return data[:at] + value.to_bytes(4, "big") + data[at + 4:]

open(out + "/stco-past-end.m4a", "wb").write(patch(m4a, b"stco", 16, 0x7FFFFFF0))
open(out + "/elst-too-long.m4a", "wb").write(patch(m4a, b"elst", 16, 100000))
open(out + "/truncated.m4a", "wb").write(m4a[: len(m4a) // 2])
cluster = mkv.find(b"\x1f\x43\xb6\x75")
open(out + "/absurd-cluster.mkv", "wb").write(mkv[: cluster + 4] + b"\x01\x0f\xff\xff\xff\xff\xff\xf0" + mkv[cluster + 12:])
open(out + "/ftyp-text.txt", "wb").write(b"abcdftypisom then text\n")
PY
# The recognisers' own target gets the same files' first 8 KiB.
for file in aac.m4a flac.mkv wma.asf adts.aac ac3.ac3 eac3.eac3 dts.dts tta.tta gsm.gsm ftyp-text.txt; do
    head -c 8192 "$out/$file" >"corpus/recognise/ffmpeg-$file"
done
