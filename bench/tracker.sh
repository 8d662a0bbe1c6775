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

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
runs=${RUNS:-5}
[ -x "$velto" ] || { echo "tracker.sh: $velto missing: build first (tools/build.sh)" >&2; exit 1; }
for tool in openmpt123 parec pacat python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "tracker.sh: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
done

# A temporary folder and the private server's helpers, cleaned up on exit.
here=$root/tests/e2e
# shellcheck source=../tests/e2e/common.bash
source "$here/common.bash"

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

# Reads a capture and its .elapsed file; prints
# "first_sound_ms late_ms sounding_ms" (sounding: first to last audible sample).
analyse() {
    python3 - "$1" <<'EOF'
import array, sys
path = sys.argv[1]
info = dict(line.strip().split('=') for line in open(path + '.elapsed'))
samples = array.array('f')
samples.frombytes(open(path, 'rb').read())
frames = len(samples) // 2
start = int(info['START_BYTES']) // 8
end_of_command = start + int(info['ELAPSED_MS']) * 44.1
loud = lambda i: max(abs(samples[2 * i]), abs(samples[2 * i + 1]))
first = next((i for i in range(start, frames) if loud(i) > 1e-4), None)
last = next((i for i in range(frames - 1, start, -1) if loud(i) > 3.2e-5), None)
if first is None or last is None:
    print('nan nan nan')
else:
    print('%.1f %.1f %.1f' % ((first - start) / 44.1, (end_of_command - last) / 44.1, (last - first) / 44.1))
EOF
}

# One run of a player on the server; appends
# "first_sound_ms late_ms sounding_ms cpu_per_audio_s peak_mib" to $work/NAME.runs.
measure_once() {
    local name=$1
    shift
    local capture=$work/capture.raw
    # bash's own `time` gives CPU to the millisecond; GNU time the peak memory.
    "$harness" capture "$capture" 44100 2 bash -c \
        'TIMEFORMAT="%3U %3S"; { time /usr/bin/time -f %M -o "$0.mem" "$@" 2>/dev/null; } 2>"$0"' \
        "$work/time" "$@" >/dev/null 2>&1 </dev/null || true
    read -r user system < <(tail -n 1 "$work/time")
    echo "$(analyse "$capture") $(awk -v u="$user" -v s="$system" -v p="$(tail -n 1 "$work/time.mem")" \
        -v ms="$song_ms" 'BEGIN { printf "%.4f %.1f", (u + s) / (ms / 1000), p / 1024 }')" >>"$work/$name.runs"
}

# min median max of column $2 of file $1
stats() {
    awk -v c="$2" '{print $c}' "$1" | sort -g |
        awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s %s %s", v[1], m, v[NR]}'
}
median() { stats "$1" "$2" | awk '{print $2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
channels() { [ "$1" = four ] && echo 4 || echo 32; }

# The players take turns run by run, so that a busy moment of the machine
# falls on both alike.
for song in four many; do
    for run in $(seq "$runs"); do
        measure_once "velto-$song" env VELTO_OUTPUT=pulse "$velto" "$work/$song.mod"
        measure_once "openmpt123-$song" openmpt123 --batch -q --driver pulseaudio "$work/$song.mod"
    done
done

columns=("first sound ms" "late ms" "sounding ms" "CPU s per s" "peak MiB")
printf '%-24s' ""
for c in "${columns[@]}"; do printf '%-24s' "$c"; done
printf '\n'
for song in four many; do
    for name in velto openmpt123; do
        printf '%-24s' "$name, $(channels "$song") channels"
        for i in 1 2 3 4 5; do printf '%-24s' "$(stats "$work/$name-$song.runs" "$i" | tr ' ' '/')"; done
        printf '\n'
    done
done
printf '(each: min/median/max of %s runs)\n\n' "$runs"
for song in four many; do
    printf 'velto / openmpt123, %2s channels: first sound %s  CPU %s  memory %s;  late %s ms against %s ms\n' \
        "$(channels "$song")" \
        "$(ratio "$(median "$work/velto-$song.runs" 1)" "$(median "$work/openmpt123-$song.runs" 1)")" \
        "$(ratio "$(median "$work/velto-$song.runs" 4)" "$(median "$work/openmpt123-$song.runs" 4)")" \
        "$(ratio "$(median "$work/velto-$song.runs" 5)" "$(median "$work/openmpt123-$song.runs" 5)")" \
        "$(median "$work/velto-$song.runs" 2)" "$(median "$work/openmpt123-$song.runs" 2)"
done
printf '\n'

# Which runs load libopenmpt at all.
loads() {
    LD_DEBUG=files "$@" >/dev/null 2>"$work/ld.log" || true
    grep -q 'file=libopenmpt' "$work/ld.log" && echo yes || echo no
}
printf 'libopenmpt loaded: banner %s, WAV %s, MOD %s\n' "$(loads "$velto")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads "$velto" "$root/samples/chime.wav")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads "$velto" "$work/four.mod")"
