#!/usr/bin/env bash
# Writes the seed corpus of the Speex fuzz target (fuzz/corpus/speex):
# short streams made by speexenc, narrowband, wideband stereo and
# ultra-wideband with two frames a packet, and a chain of two links.
#   fuzz/make_speex_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/speex
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -V1 -r 8000 -c 1 -n -b 16 "$work/nb.wav" synth 0.3 sine 300 vol 0.5
sox -V1 -r 16000 -c 2 -n -b 16 "$work/wb.wav" synth 0.2 sine 300 sine 500 vol 0.5
sox -V1 -r 32000 -c 1 -n -b 16 "$work/uwb.wav" synth 0.1 sine 300 vol 0.5
speexenc --quiet "$work/nb.wav" "$out/nb.spx"
speexenc --quiet --stereo "$work/wb.wav" "$out/wb-stereo.spx"
speexenc --quiet --nframes 2 "$work/uwb.wav" "$out/uwb.spx"
cat "$out/nb.spx" "$out/uwb.spx" >"$out/chain.spx"
