#!/usr/bin/env bash
# Time to first sound, per kind of file, on the private PulseAudio server
# held at 10 ms blocks (a low-latency sink): velto, an older velto build when
# one is given, and the fluidsynth command line on the MIDI files, with the
# same soundfont. For each player and file, min / median / max of RUNS runs
# of the time from the command's start to its first audible sample at the
# sink, then the ratios of the medians.
#
#   bench/first_sound.sh [--build DIR] [OLD_VELTO]
#       (default build/; needs fluidsynth: tools/setup.sh --bench)
# Environment: RUNS (default 7).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
old=${args[0]:-}
runs=${RUNS:-7}
require_built "$velto"
[ -z "$old" ] || require_built "$old"
require_tools fluidsynth parec pacat python3
fluidr3=/usr/share/sounds/sf2/FluidR3_GM.sf2
timgm=/usr/share/sounds/sf2/TimGM6mb.sf2

start_server --hold-latency

# "velto" and, when given, "old": each velto build.
players=(velto)
[ -z "$old" ] || players+=(old)
program() { [ "$1" = velto ] && echo "$velto" || echo "$old"; }

# One row: the file's label, then each player's min / median / max.
row() {
    local label=$1
    shift
    local line cell
    line=$(printf '%-26s' "$label")
    for name in "$@"; do
        cell=$(cut -d' ' -f1 "$work/$name.runs" | stats)
        line+=$(printf ' %-22s' "${cell// / \/ }")
    done
    echo "$line"
}

# Several rounds, each player in turn, so that a busy spell on the machine
# falls on all of them alike.
measure() {
    local label=$1 file=$2 font=$3 name
    for name in "${players[@]}" fluidsynth; do rm -f "$work/$name.runs"; done
    for _ in $(seq "$runs"); do
        for name in "${players[@]}"; do
            song_run "$name" 2000 44100 env VELTO_OUTPUT=pulse VELTO_SOUNDFONT="$font" \
                "$(program "$name")" "$file"
        done
        if [ -n "$font" ]; then
            song_run fluidsynth 2000 44100 fluidsynth -q -n -i -a pulseaudio "$font" "$file"
        fi
    done
    if [ -n "$font" ]; then row "$label" "${players[@]}" fluidsynth; else row "$label" "${players[@]}"; fi
}

printf '%-26s' "first sound (ms)"
for name in "${players[@]}"; do printf ' %-22s' "$name"; done
printf ' %-22s\n' fluidsynth
cp "$root/samples/chime.mid" "$work/chime.mid"
measure "MIDI, FluidR3" "$work/chime.mid" "$fluidr3"
measure "MIDI, TimGM6mb" "$work/chime.mid" "$timgm"
measure "WAV" "$root/samples/chime.wav" ""
measure "VOC" "$root/samples/chime.voc" ""
printf '(min / median / max of %s runs; a fluidsynth column only for MIDI)\n' "$runs"
