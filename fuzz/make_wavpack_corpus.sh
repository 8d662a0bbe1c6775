#!/usr/bin/env bash
# Writes the seed corpus of the WavPack fuzz target (fuzz/corpus/wavpack):
# short files made by the wavpack command, lossless, float, multichannel,
# hybrid, and hybrid with its correction file (in the target's "WVC+" form).
#   fuzz/make_wavpack_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/wavpack
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 8000 -c 2 -b 16 "$work/stereo.wav" synth 0.2 whitenoise sine 300 vol 0.5
sox -V1 -n -r 8000 -c 1 -b 24 "$work/mono24.wav" synth 0.2 whitenoise vol 0.5
sox -V1 -n -r 8000 -c 1 -e floating-point -b 32 "$work/float.wav" synth 0.1 sine 300 vol 0.5
sox -V1 -n -r 8000 -c 6 -b 16 "$work/six.wav" synth 0.05 sine 300
wavpack -q -y --blocksize=512 "$work/stereo.wav" -o "$out/stereo.wv"
wavpack -q -y --blocksize=512 "$work/mono24.wav" -o "$out/mono24.wv"
wavpack -q -y "$work/float.wav" -o "$out/float.wv"
wavpack -q -y "$work/six.wav" -o "$out/six.wv"
wavpack -q -y -b2 --blocksize=512 "$work/stereo.wav" -o "$out/hybrid.wv"
wavpack -q -y -b2 -c --blocksize=512 "$work/stereo.wav" -o "$work/corrected.wv"
size=$(stat -c %s "$work/corrected.wv")
{
  printf 'WVC+'
  printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8 & 255)))\\x$(printf %02x $((size >> 16 & 255)))\\x00"
  cat "$work/corrected.wv" "$work/corrected.wvc"
} >"$out/corrected.wvc+"
