#!/usr/bin/env bash
# Writes the seed corpus of the sndfile fuzz target (fuzz/corpus/sndfile):
# short files of each kind the libsndfile decoder mends, made by sox and
# ffmpeg.   fuzz/make_sndfile_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/sndfile
mkdir -p "$out"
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
