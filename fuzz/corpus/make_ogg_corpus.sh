#!/usr/bin/env bash
# Makes the seed corpus of the Ogg fuzz target (fuzz/corpus/ogg) with sox,
# oggenc and opusenc: short files of each kind, chains of links in other
# formats, and files cut short. Run again to remake it.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/ogg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

tone() { sox -n -b 16 -r "$1" -c "$2" "$work/$3.wav" synth "$4" sine 440 sine 660 sine 880 sine 80 sine 1000 sine 1200 2>/dev/null; }
tone 8000 1 mono 0.1
tone 22050 2 stereo 0.1
tone 48000 6 surround 0.05
oggenc -Q -s 1 -o "$out/mono.ogg" "$work/mono.wav"
oggenc -Q -s 2 -o "$work/stereo.ogg" "$work/stereo.wav"
oggenc -Q -s 3 -o "$out/surround.ogg" "$work/surround.wav"
opusenc --quiet --serial 1 "$work/mono.wav" "$out/mono.opus"
opusenc --quiet --serial 2 "$work/stereo.wav" "$work/stereo.opus"
opusenc --quiet --serial 3 "$work/surround.wav" "$out/surround.opus"
cat "$out/mono.ogg" "$work/stereo.ogg" >"$out/chain-rate-and-channels.ogg"
cat "$out/mono.opus" "$work/stereo.opus" "$out/surround.opus" >"$out/chain-channels.opus"
head -c 1500 "$out/surround.ogg" >"$out/truncated.ogg"
head -c 600 "$out/surround.opus" >"$out/truncated.opus"
