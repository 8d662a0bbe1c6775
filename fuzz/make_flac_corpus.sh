#!/usr/bin/env bash
# Writes the seed corpus of the FLAC fuzz target (fuzz/corpus/flac): short
# streams made by the flac command, native, in Ogg and behind an ID3v2 tag.
#   fuzz/make_flac_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/flac
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 8000 -c 2 -b 16 "$work/stereo.wav" synth 200s whitenoise
sox -V1 -n -r 8000 -c 1 -b 24 "$work/mono24.wav" synth 100s whitenoise
flac -s -f --no-padding --blocksize=64 -o "$out/stereo.flac" "$work/stereo.wav"
flac -s -f --no-padding --blocksize=64 -o "$out/mono24.flac" "$work/mono24.wav" 2>/dev/null
flac -s -f --no-padding --blocksize=64 --ogg -o "$out/stereo.oga" "$work/stereo.wav"
{ printf 'ID3\003\000\000\000\000\000\014TIT2\000\000\000\002\000\000\000x'; cat "$out/mono24.flac"; } >"$out/id3.flac"
