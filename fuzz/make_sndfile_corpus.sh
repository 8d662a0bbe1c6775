#!/usr/bin/env bash
# Writes the seed corpus of the sndfile fuzz target (fuzz/corpus/sndfile):
# short files of each kind the libsndfile decoder mends, made by sox and
# ffmpeg; and that of the ALAC packet walk (fuzz/corpus/alac_packets): the
# cookie's 24-byte configuration of such files, then their packets.
#   fuzz/make_sndfile_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/sndfile
packets=$(dirname "$out")/alac_packets
mkdir -p "$out" "$packets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 8000 -c 1 -b 16 "$work/mono.wav" synth 101s whitenoise
sox -V1 -n -r 8000 -c 6 -b 16 "$work/six.wav" synth 40s whitenoise
ffmpeg -loglevel error -y -i "$work/mono.wav" -c:a alac "$out/alac-ffmpeg.caf"
ffmpeg -loglevel error -y -i "$work/six.wav" -c:a alac "$out/alac-six-channels.caf"
ffmpeg -loglevel error -y -i "$work/mono.wav" -c:a pcm_s16le "$out/pcm-little-endian.caf"
sox -V1 "$work/mono.wav" -b 8 "$out/odd-body.8svx"
sox -V1 "$work/mono.wav" "$out/sixteen-bit.aiff"
sox -V1 "$work/mono.wav" -e mu-law "$out/mu-law.au"

# Two packets each (a whole one and the encoder's last, shorter one).
sox -V1 -n -r 8000 -c 2 -b 16 "$work/stereo.wav" synth 0.6 whitenoise vol 0.02
sox -V1 -n -r 8000 -c 1 -b 24 "$work/mono24.wav" synth 0.6 whitenoise vol 0.02
ffmpeg -loglevel error -y -i "$work/stereo.wav" -c:a alac "$work/stereo.caf"
ffmpeg -loglevel error -y -i "$work/stereo.wav" -c:a alac -compression_level 0 "$work/escaped.caf"
ffmpeg -loglevel error -y -i "$work/mono24.wav" -c:a alac "$work/mono24.caf"
ffmpeg -loglevel error -y -i "$work/six.wav" -c:a alac "$work/six.caf"
# The configuration follows the cookie's 'frma' and 'alac' atoms (24
# bytes); the packets follow the data chunk's edit count. The stereo file
# cut inside its second packet, which has lost its packet table, seeds the
# sndfile target.
python3 - "$work" "$packets" "$out" <<'PYTHON'
import struct, sys
work, packets, out = sys.argv[1], sys.argv[2], sys.argv[3]
for name in ["stereo", "escaped", "mono24", "six"]:
    caf = open(f"{work}/{name}.caf", "rb").read()
    chunks, at = {}, 8
    while at + 12 <= len(caf):
        size = struct.unpack(">q", caf[at + 4:at + 12])[0]
        chunks[caf[at:at + 4]] = caf[at + 12:at + 12 + size]
        at += 12 + size
    open(f"{packets}/{name}", "wb").write(chunks[b"kuki"][24:48] + chunks[b"data"][4:])
    if name == "stereo":
        first_size = 0
        for byte in chunks[b"pakt"][24:]:
            first_size = first_size << 7 | byte & 0x7F
            if byte < 0x80:
                break
        cut = caf.index(b"data") + 16 + first_size + 100
        open(f"{out}/alac-cut.caf", "wb").write(caf[:cut])
PYTHON
