#!/usr/bin/env bash
# Writes the seed corpus of the Musepack fuzz target (fuzz/corpus/musepack):
# short SV8 streams made by mpcenc, stereo and mono, and one behind an
# ID3v2 tag. (No tool in Debian writes SV7.)
#   fuzz/make_musepack_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/musepack
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 32000 -c 2 -b 16 "$work/stereo.wav" synth 0.2 whitenoise sine 300 vol 0.5
sox -V1 -n -r 44100 -c 1 -b 16 "$work/mono.wav" synth 0.1 sine 300 vol 0.5
mpcenc --silent --overwrite --quality 2 "$work/stereo.wav" "$out/stereo.mpc"
mpcenc --silent --overwrite --quality 2 "$work/mono.wav" "$out/mono.mpc"
{ printf 'ID3\003\000\000\000\000\000\014TIT2\000\000\000\002\000\000\000x'; cat "$out/mono.mpc"; } >"$out/id3.mpc"
