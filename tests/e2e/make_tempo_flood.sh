#!/usr/bin/env bash
# Writes a MIDI file of 390 KB whose tempo is 1 microsecond per beat, set
# again after every note, so that each event makes FluidSynth log: the file
# that once made VELTO_TRACE=1 write a gigabyte.
#
#   make_tempo_flood.sh OUT
set -euo pipefail
out=$1
readonly kRepeats=26000 kEventBytes=15

be32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }

unit=$(mktemp)
trap 'rm -f "$unit" "$unit.twice"' EXIT
# Note on, note off one tick later, the tempo set to 1 us again.
printf '\x00\x90\x3c\x64\x01\x80\x3c\x00\x00\xff\x51\x03\x00\x00\x01' >"$unit"
while [ "$(stat -c %s "$unit")" -lt $((kRepeats * kEventBytes)) ]; do
    cat "$unit" "$unit" >"$unit.twice"
    mv "$unit.twice" "$unit"
done
track=$((7 + kRepeats * kEventBytes + 4))
{
    printf "MThd$(be32 6)\\x00\\x00\\x00\\x01\\x00\\x60MTrk$(be32 $track)"
    printf '\x00\xff\x51\x03\x00\x00\x01'
    head -c $((kRepeats * kEventBytes)) "$unit"
    printf '\x00\xff\x2f\x00'
} >"$out"
