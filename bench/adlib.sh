#!/usr/bin/env bash
# AdLib benchmark: velto against adplay (ALSA, which goes to PulseAudio) on
# one private PulseAudio server (tests/e2e/pulse_server.sh) with a silent
# low-latency stream holding the null sink at 10 ms blocks. Both render with
# the same Nuked OPL3 emulator of libadplug at 48 kHz stereo; adplay also
# runs with its default emulator. The songs are 20 s long and sound up to
# their last moment: a DOSBox capture (version 2) with six channels of
# chords and arpeggios, and a Creative music file with the same parts (its
# notes end with note-ons of velocity 0, which adplay's library reads
# right). For each player and song, min, median and max of several runs of:
#   first sound   time from the command's start to its first sample at the sink
#   late          time from the audible end (last sample above -90 dBFS) to
#                 the command's return
#   length        audible length, first to last sound
#   CPU           user + system seconds per second of music
#   memory        peak resident size
# then the ratios of velto's medians to adplay's (for lateness, which can be
# negative when the recording lags, the difference in milliseconds). Last,
# whether the banner and a WAV file load libadplug.
#
#   bench/adlib.sh [BUILD_DIR]     (default: build; needs adplay, GNU time:
#                                   tools/setup.sh --bench)
# Environment: RUNS (default 5).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
require_built "$velto"
require_tools adplay parec pacat python3 /usr/bin/time

# The songs: 20 s, five chords of 4 s each: a bass in eighths of a second,
# three held chord notes and two arpeggios in eighths, on six channels.
python3 - "$work/song.dro" "$work/song.cmf" <<'EOF'
import struct, sys
chords = [[48, 55, 64], [45, 52, 60], [41, 48, 57], [43, 50, 59], [48, 55, 64]]
# (channel, start s, end s, midi key); the song is 20 s and sounds to the end
notes = []
for bar, chord in enumerate(chords):
    t = bar * 4.0
    notes += [(0, t + 0.5 * i, t + 0.5 * i + 0.45, chord[0] - 12) for i in range(8)]
    notes += [(1 + i, t, t + 4.0, k) for i, k in enumerate(chord)]
    notes += [(4 + a, t + 0.125 * i, t + 0.125 * (i + 1), chord[(i + a) % 3] + 12 + 12 * a) for a in range(2) for i in range(32)]
# Instrument, (modulator, carrier) per register: sustaining, fastest
# attack, full sustain, quick release; frequency modulation with feedback.
inst = {0x20: (0x21, 0x21), 0x40: (0x18, 0x04), 0x60: (0xF2, 0xF2), 0x80: (0x05, 0x05), 0xE0: (0, 0)}
ops = [0, 1, 2, 8, 9, 10, 16, 17, 18]  # each channel's modulator; its carrier is 3 further
def fnum(key):
    f = 440.0 * 2 ** ((key - 69) / 12)
    block = 0
    while True:
        n = round(f * 2 ** (20 - block) / 49716)
        if n < 1024: return block, n
        block += 1
events = []  # (ms, order, writes)
for ch, start, end, key in notes:
    block, n = fnum(key)
    events.append((round(start * 1000), 1, [(0xA0 + ch, n & 0xFF), (0xB0 + ch, 0x20 | block << 2 | n >> 8)]))
    events.append((round(end * 1000), 0, [(0xB0 + ch, block << 2 | n >> 8)]))
events.sort(key=lambda e: (e[0], e[1]))
setup = [(0x01, 0x20)]
for ch in range(6):
    for base, (modulator, carrier) in inst.items():
        setup += [(base + ops[ch], modulator), (base + ops[ch] + 3, carrier)]
    setup.append((0xC0 + ch, 0x06))
# DRO version 2
regs = sorted({r for r, _ in setup} | {r for e in events for r, _ in e[2]})
index = {r: i for i, r in enumerate(regs)}
pairs, now = [(index[r], v) for r, v in setup], 0
for ms, _, writes in events:
    wait = ms - now
    while wait > 0:
        if wait > 256:
            units = min(256, wait // 256); pairs.append((0x7F, units - 1)); wait -= units * 256
        else:
            pairs.append((0x7E, wait - 1)); wait = 0
    now = ms
    pairs += [(index[r], v) for r, v in writes]
dro = b'DBRAWOPL' + struct.pack('<HHIIBBBBBB', 2, 0, len(pairs), now, 0, 0, 0, 0x7E, 0x7F, len(regs))
dro += bytes(regs) + b''.join(bytes(p) for p in pairs)
open(sys.argv[1], 'wb').write(dro)
# CMF version 1.1 at 96 ticks a second, one instrument per part.
def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F)); v >>= 7
    return bytes(out)
midi = []
for ch, start, end, key in notes:
    midi.append((round(start * 96), 1, bytes([0x90 | ch, key, 100])))
    midi.append((round(end * 96), 0, bytes([0x90 | ch, key, 0])))
midi.sort(key=lambda e: (e[0], e[1]))
music, now = b''.join(vlq(0) + bytes([0xC0 | ch, ch]) for ch in range(6)), 0
for tick, _, message in midi:
    music += vlq(tick - now) + message
    now = tick
ins = bytes([0x21, 0x21, 0x18, 0x04, 0xF2, 0xF2, 0x05, 0x05, 0, 0, 0x06, 0, 0, 0, 0, 0])
header = b'CTMF' + struct.pack('<HHHHHHHH', 0x0101, 40, 40 + 16 * 6, 48, 96, 0, 0, 0) + bytes([1] * 6 + [0] * 10)
header += struct.pack('<HH', 6, 120)
open(sys.argv[2], 'wb').write(header + ins * 6 + music)
EOF
song_ms=20000

start_server --hold-latency

players=(velto adplay-nuked adplay)
for song in dro cmf; do
    file=$work/song.$song
    song_runs "velto-$song" 48000 "$song_ms" sounding env VELTO_OUTPUT=pulse "$velto" "$file"
    song_runs "adplay-nuked-$song" 48000 "$song_ms" sounding \
        adplay -q -o -O alsa -e nuked -f 48000 --stereo --16bit "$file"
    song_runs "adplay-$song" 48000 "$song_ms" sounding adplay -q -o -O alsa "$file"
done

columns=("first sound ms" "late ms" "length ms" "CPU s per s" "peak MiB")
for song in dro cmf; do
    printf '%s song (20 s, %s bytes)\n' "$song" "$(stat -c %s "$work/song.$song")"
    printf '%-15s' ""
    for c in "${columns[@]}"; do printf '%-24s' "$c"; done
    printf '\n'
    for name in "${players[@]}"; do
        printf '%-15s' "$name"
        stat_cells "$work/$name-$song.runs" 5
        printf '\n'
    done
    for other in adplay-nuked adplay; do
        printf 'velto / %-13s first sound %s  late %s ms  CPU %s  memory %s\n' "$other" \
            "$(ratio "$(column_median "$work/velto-$song.runs" 1)" "$(column_median "$work/$other-$song.runs" 1)")" \
            "$(awk -v a="$(column_median "$work/velto-$song.runs" 2)" -v b="$(column_median "$work/$other-$song.runs" 2)" \
                'BEGIN { printf "%+.1f", a - b }')" \
            "$(ratio "$(column_median "$work/velto-$song.runs" 4)" "$(column_median "$work/$other-$song.runs" 4)")" \
            "$(ratio "$(column_median "$work/velto-$song.runs" 5)" "$(column_median "$work/$other-$song.runs" 5)")"
    done
    printf '\n'
done
printf '(each: min/median/max of %s runs; adplay-nuked: -e nuked -f 48000 --stereo)\n\n' "$runs"

# Which runs load libadplug at all.
printf 'libadplug loaded: banner %s, WAV %s, DRO %s\n' "$(loads_library libadplug "$velto")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads_library libadplug "$velto" "$root/samples/chime.wav")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads_library libadplug "$velto" "$work/song.dro")"
