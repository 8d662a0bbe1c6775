#!/usr/bin/env bash
# MIDI benchmark: velto against the fluidsynth command line (PulseAudio
# driver) and timidity (ALSA, which goes to PulseAudio), all with the same
# soundfont, on one private PulseAudio server (tests/e2e/pulse_server.sh) with
# a silent low-latency stream holding the null sink at 10 ms blocks.
# The song is a busy 20 s piece on all 16 channels (pads, arpeggios, bass,
# drums). For each player, min, median and max of several runs of:
#   first sound   time from the command's start to its first sample at the sink
#   late          time from the audible end (last sample above -90 dBFS, about
#                 one step of 16-bit sound) to the command's return
#   dropouts      runs of exact silence of 10 ms or more inside the song's
#                 sound, and their total length
#   CPU           user + system seconds per second of music
#   memory        peak resident size
# then the ratios of velto's medians to the others'. Last, soundfont load time
# and memory in FluidSynth (TimGM6mb and FluidR3, with and without dynamic
# sample loading), and whether the banner and WAV playback load libfluidsynth.
#
#   bench/midi.sh [BUILD_DIR]     (default: build; needs fluidsynth, timidity,
#                                  GNU time: tools/setup.sh --bench)
# Environment: RUNS (default 5), SOUNDFONT (default TimGM6mb).
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
fluidr3=/usr/share/sounds/sf2/FluidR3_GM.sf2
require_built "$velto"
require_tools fluidsynth timidity parec pacat python3 cc pkg-config /usr/bin/time
[ -f "$soundfont" ] || { echo "midi.sh: no soundfont at $soundfont" >&2; exit 1; }

# The songs: 20 s at 120 beats a minute, 480 ticks a quarter, type 1 with a
# tempo track and one track per channel: the busy one on all 16 channels,
# and a four-part one (piano, bass, strings, drums) like most songs.
python3 - "$work/song.mid" "$work/four.mid" <<'EOF'
import struct, sys
Q = 480
def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)
def track(events):
    events.sort(key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))
    data, now = b'', 0
    for tick, message in events:
        data += vlq(tick - now) + bytes(message)
        now = tick
    data += vlq(40 * Q - now) + b'\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(data)) + data
def notes(channel, start, length, keys, velocity):
    return [e for k in keys for e in ((start, [0x90 | channel, k, velocity]), (start + length, [0x80 | channel, k, 0]))]
chords = [[48, 55, 64], [45, 52, 60], [41, 48, 57], [43, 50, 59]]
programs = [0, 4, 11, 24, 25, 32, 33, 40, 48, 0, 52, 56, 61, 68, 73, 89]
def song(path, channels):
    tracks = [track([(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20])])]
    for channel in channels:
        events = [(0, [0xC0 | channel, programs[channel]]), (0, [0xB0 | channel, 7, 70]),
                  (0, [0xB0 | channel, 10, (channel * 8) % 128])]
        for bar in range(10):
            start, chord = bar * 4 * Q, chords[bar % 4]
            if channel == 9:
                for eighth in range(8):
                    t = start + eighth * Q // 2
                    events += notes(9, t, Q // 4, [42], 70)
                    if eighth % 4 == 0: events += notes(9, t, Q // 4, [36], 100)
                    if eighth % 4 == 2: events += notes(9, t, Q // 4, [38], 90)
            elif channel in (5, 6):
                events += [e for eighth in range(8) for e in notes(channel, start + eighth * Q // 2, Q // 2 - 20, [chord[0] - 12], 90)]
            elif channel in (8, 10, 11, 15):
                events += notes(channel, start, 4 * Q, [k + 12 * (channel % 2) for k in chord], 60)
            else:
                arpeggio = [k + 12 * (1 + channel % 2) for k in chord]
                events += [e for i in range(16) for e in notes(channel, start + i * Q // 4, Q // 4, [arpeggio[(i + channel) % 3]], 75)]
        tracks.append(track(events))
    open(path, 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), Q) + b''.join(tracks))
song(sys.argv[1], range(16))
song(sys.argv[2], [0, 5, 8, 9])
EOF
song_ms=20000
printf 'soundfont %s\n' "$soundfont"
printf 'song: 20 s, 16 channels, %s bytes\n\n' "$(stat -c %s "$work/song.mid")"

start_server --hold-latency

printf 'soundfont %s\n' "$soundfont" >"$work/timidity.cfg"

song_runs velto 44100 "$song_ms" dropouts env VELTO_OUTPUT=pulse VELTO_SOUNDFONT="$soundfont" "$velto" "$work/song.mid"
song_runs fluidsynth 44100 "$song_ms" dropouts fluidsynth -q -n -i -a pulseaudio "$soundfont" "$work/song.mid"
song_runs timidity 44100 "$song_ms" dropouts timidity -q -c "$work/timidity.cfg" -Os "$work/song.mid"

columns=("first sound ms" "late ms" "dropouts" "dropout ms" "CPU s per s" "peak MiB")
printf '%-15s' ""
for c in "${columns[@]}"; do printf '%-24s' "$c"; done
printf '\n'
for name in velto fluidsynth timidity; do
    printf '%-15s' "$name"
    stat_cells "$work/$name.runs" 6
    printf '\n'
done
printf '(each: min/median/max of %s runs)\n\n' "$runs"
for other in fluidsynth timidity; do
    printf 'velto / %-11s first sound %s  late %s  CPU %s  memory %s\n' "$other" \
        "$(ratio "$(column_median "$work/velto.runs" 1)" "$(column_median "$work/$other.runs" 1)")" \
        "$(ratio "$(column_median "$work/velto.runs" 2)" "$(column_median "$work/$other.runs" 2)")" \
        "$(ratio "$(column_median "$work/velto.runs" 5)" "$(column_median "$work/$other.runs" 5)")" \
        "$(ratio "$(column_median "$work/velto.runs" 6)" "$(column_median "$work/$other.runs" 6)")"
done
printf '\n'

# Soundfont load time and memory inside FluidSynth, each in a fresh process.
cat >"$work/sfload.c" <<'EOF'
#include <fluidsynth.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static long status_kib(const char *field) {
    char line[256];
    long value = -1;
    FILE *f = fopen("/proc/self/status", "r");
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, strlen(field)) == 0) value = atol(line + strlen(field) + 1);
    if (f) fclose(f);
    return value;
}
int main(int argc, char **argv) {
    for (int level = 0; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, NULL, NULL);
    fluid_settings_t *settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", atoi(argv[2]));
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_synth_t *synth = new_fluid_synth(settings);
    long before = status_kib("VmRSS");
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    if (fluid_synth_sfload(synth, argv[1], 1) == FLUID_FAILED) return 1;
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%.1f %.1f %.1f\n", (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6,
           (status_kib("VmRSS") - before) / 1024.0, status_kib("VmHWM") / 1024.0);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return 0;
}
EOF
# shellcheck disable=SC2046
cc -O2 -o "$work/sfload" "$work/sfload.c" $(pkg-config --cflags --libs fluidsynth)
printf '%-30s %-22s %-22s %-22s\n' "soundfont load" "ms" "added MiB" "peak process MiB"
for font in "$soundfont" "$fluidr3"; do
    [ -f "$font" ] || continue
    for dynamic in 0 1; do
        rm -f "$work/load.runs"
        for run in $(seq "$runs"); do "$work/sfload" "$font" "$dynamic" >>"$work/load.runs"; done
        printf '%-30s %-22s %-22s %-22s\n' "$(basename "$font") dynamic=$dynamic" \
            "$(column_stats "$work/load.runs" 1 | tr ' ' '/')" "$(column_stats "$work/load.runs" 2 | tr ' ' '/')" \
            "$(column_stats "$work/load.runs" 3 | tr ' ' '/')"
    done
done
# The whole program on each song, rendered to a file, with each soundfont.
for song in song four; do
    for font in "$soundfont" "$fluidr3"; do
        [ -f "$font" ] || continue
        rm -f "$work/file.runs"
        for run in $(seq "$runs"); do
            VELTO_OUTPUT=wav:"$work/out.wav" VELTO_SOUNDFONT="$font" /usr/bin/time -f '%e %U %S %M' \
                -o "$work/time" "$velto" "$work/$song.mid" >/dev/null 2>&1 || true
            tail -n 1 "$work/time" | awk '{printf "%.3f %.4f %.1f\n", $1, ($2 + $3) / 20, $4 / 1024}' \
                >>"$work/file.runs"
        done
        printf 'velto to a file, %-10s %-20s wall s %s  CPU s per s %s  peak MiB %s\n' \
            "$([ "$song" = song ] && echo "16 parts," || echo "4 parts,")" "$(basename "$font"):" \
            "$(column_stats "$work/file.runs" 1 | tr ' ' '/')" "$(column_stats "$work/file.runs" 2 | tr ' ' '/')" \
            "$(column_stats "$work/file.runs" 3 | tr ' ' '/')"
    done
done
printf '\n'

# Which runs load the synthesiser at all.
sample_wav=$root/samples/chime.wav
printf 'libfluidsynth loaded: banner %s, WAV %s, MIDI %s\n' "$(loads_library libfluidsynth "$velto")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" loads_library libfluidsynth "$velto" "$sample_wav")" \
    "$(VELTO_OUTPUT=wav:"$work/check.wav" VELTO_SOUNDFONT="$soundfont" loads_library libfluidsynth "$velto" "$work/song.mid")"
