#!/usr/bin/env bash
# Tracker module benchmark: velto against openmpt123 (its PulseAudio driver),
# both rendering through libopenmpt with its default settings, on one private
# PulseAudio server (tests/e2e/pulse_server.sh) with a silent low-latency
# stream holding the null sink at 10 ms blocks.
# The songs: a 20 s ProTracker MOD with a held note and an arpeggio on each
# of its 4 channels to the last row, and the same on 32 channels ("32CH").
# For each player and song, min, median and max of several runs of:
#   first sound   time from the command's start to its first sample at the sink
#   late          time from the audible end (last sample above -90 dBFS) to the
#                 command's return (given as a difference, not a ratio: a
#                 player that returns before its last sample has played shows
#                 a negative figure)
#   sounding      first to last audible sample: the whole song is 20000 ms
#   CPU           user + system seconds per second of music
#   memory        peak resident size
# then the ratios of velto's medians to openmpt123's. Last, whether the banner
# and WAV playback load libopenmpt at all.
#
#   bench/tracker.sh [BUILD_DIR]     (default: build; needs openmpt123 and GNU
#                                     time: tools/setup.sh --bench)
# Environment: RUNS (default 5).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
require_built "$velto"
require_tools openmpt123 parec pacat python3 /usr/bin/time

# The songs: speed 6 at tempo 150 is 0.1 s a row; three whole patterns and
# a fourth broken off after 8 rows make 200 rows, 20 s (speed and tempo are
# set on the first row). Each channel holds a
# looped square wave and changes note every 2 rows.
python3 - "$work/four.mod" 4 "$work/many.mod" 32 <<'EOF'
import struct, sys
PERIODS = [428, 381, 339, 320, 285, 254, 226, 214, 190, 170]
def song(path, channels):
    sample = bytes((90 if i % 32 < 16 else 256 - 90) for i in range(64))
    header = b'velto bench'.ljust(20, b'\0')
    header += b'square'.ljust(22, b'\0') + struct.pack('>HBBHH', len(sample) // 2, 0, 40, 0, len(sample) // 2)
    header += (b'\0' * 22 + struct.pack('>HBBHH', 0, 0, 0, 0, 1)) * 30
    header += bytes([4, 127]) + bytes([0, 1, 2, 3]).ljust(128, b'\0')
    header += b'M.K.' if channels == 4 else b'%02dCH' % channels
    patterns = b''
    for number in range(4):
        cells = bytearray(64 * channels * 4)
        for row in range(64):
            for channel in range(channels):
                at = (row * channels + channel) * 4
                effect, param = 0, 0
                if row == 0 and channel < 2 and number == 0: effect, param = 0xF, (6, 150)[channel]
                if row == 7 and channel == 2 and number == 3: effect, param = 0xD, 0
                period = PERIODS[(row // 2 + channel * 3 + number) % len(PERIODS)]
                if row % 2 == 0:
                    cells[at:at + 4] = bytes([period >> 8, period & 0xFF, 0x10 | effect, param])
                elif effect:
                    cells[at + 2:at + 4] = bytes([effect, param])
        patterns += bytes(cells)
    open(path, 'wb').write(header + patterns + sample)
for path, channels in zip(sys.argv[1::2], sys.argv[2::2]):
    song(path, int(channels))
EOF
song_ms=20000
printf 'songs: 20 s, 4 channels (%s bytes) and 32 channels (%s bytes)\n\n' \
    "$(stat -c %s "$work/four.mod")" "$(stat -c %s "$work/many.mod")"

start_server --hold-latency

channels() { [ "$1" = four ] && echo 4 || echo 32; }

# The players take turns run by run, so that a busy moment of the machine
# falls on both alike.
for song in four many; do
    for run in $(seq "$runs"); do
        song_run "velto-$song" 44100 "$song_ms" sounding env VELTO_OUTPUT=pulse "$velto" "$work/$song.mod"
        song_run "openmpt123-$song" 44100 "$song_ms" sounding openmpt123 --batch -q --driver pulseaudio "$work/$song.mod"
    done
done

columns=("first sound ms" "late ms" "sounding ms" "CPU s per s" "peak MiB")
printf '%-24s' ""
for c in "${columns[@]}"; do printf '%-24s' "$c"; done
printf '\n'
for song in four many; do
    for name in velto openmpt123; do
        printf '%-24s' "$name, $(channels "$song") channels"
        stat_cells "$work/$name-$song.runs" 5
        printf '\n'
    done
done
printf '(each: min/median/max of %s runs)\n\n' "$runs"
for song in four many; do
    printf 'velto / openmpt123, %2s channels: first sound %s  CPU %s  memory %s;  late %s ms against %s ms\n' \
        "$(channels "$song")" \
        "$(ratio "$(column_median "$work/velto-$song.runs" 1)" "$(column_median "$work/openmpt123-$song.runs" 1)")" \
        "$(ratio "$(column_median "$work/velto-$song.runs" 4)" "$(column_median "$work/openmpt123-$song.runs" 4)")" \
        "$(ratio "$(column_median "$work/velto-$song.runs" 5)" "$(column_median "$work/openmpt123-$song.runs" 5)")" \
        "$(column_median "$work/velto-$song.runs" 2)" "$(column_median "$work/openmpt123-$song.runs" 2)"
done
printf '\n'

# Which runs load libopenmpt at all.
printf 'libopenmpt loaded: banner %s, WAV %s, MOD %s\n' "$(loads_library libopenmpt "$velto")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads_library libopenmpt "$velto" "$root/samples/chime.wav")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads_library libopenmpt "$velto" "$work/four.mod")"
