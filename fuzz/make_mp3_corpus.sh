#!/usr/bin/env bash
# Writes the seed corpora of the MPEG audio fuzz targets (fuzz/corpus/mp3 and
# fuzz/corpus/mpeg_frames): tiny files from Debian's encoders (lame, twolame,
# sox), with tags around them and the traps the recogniser must refuse.
#
#   fuzz/make_mp3_corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -D -n -r 8000 -c 1 -b 16 "$work/8k.wav" synth 0.2 sine 500 gain -6
sox -D -n -r 16000 -c 1 -b 16 "$work/16k.wav" synth 0.15 sine 500
lame --quiet -b 24 "$work/8k.wav" "$work/cbr.mp3"
lame --quiet -V 9 "$work/8k.wav" "$work/vbr.mp3"
twolame --quiet -b 32 "$work/16k.wav" "$work/layer2.mp2"

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
cbr = open(work + "/cbr.mp3", "rb").read()
vbr = open(work + "/vbr.mp3", "rb").read()
layer2 = open(work + "/layer2.mp2", "rb").read()

def le32(n):
    return n.to_bytes(4, "little")

id3v2 = b"ID3\x03\x00\x00\x00\x00\x00\x20" + b"TIT2\x00\x00\x00\x05\x00\x00\x00Song" + b"\x00" * 13
items = le32(3) + le32(0) + b"Title\x00abc"
def ape_frame(flags):
    return b"APETAGEX" + le32(2000) + le32(len(items) + 32) + le32(1) + le32(flags) + b"\x00" * 8
ape = ape_frame(0xA0000000) + items + ape_frame(0x80000000)
id3v1 = b"TAGSong" + b" " * 121
tagged = id3v2 + b"junk" + cbr + ape + id3v1

seeds = {
    "mp3": {
        "mpeg25-cbr-info.mp3": cbr,
        "mpeg25-vbr-xing.mp3": vbr,
        "layer2-mpeg2.mp2": layer2,
        "tags-around.mp3": tagged,
        "truncated.mp3": cbr[: len(cbr) * 2 // 3],
    },
    "mpeg_frames": {
        "mpeg25-vbr.mp3": vbr,
        "layer2-mpeg2.mp2": layer2,
        "tags-around.mp3": tagged,
        "text-id3.txt": b"ID3 tags hold titles\n",
        "sync-in-text.txt": b"text \xff\xfb\x90\x64 more\n",
        "id3-flac": id3v2 + b"fLaC\x00\x00\x00\x22" + b"\x00" * 34,
    },
}
for folder, files in seeds.items():
    for name, data in files.items():
        open("corpus/%s/%s" % (folder, name), "wb").write(data)
PY
