#!/usr/bin/env bash
# Decoding speed: velto with VELTO_OUTPUT=null (samples discarded as fast as
# they come) against each kind's peers decoding the same file to nothing
# (the table in bench/common.bash), on fixtures made afresh: a minute of
# sound or more for the sampled kinds (the faster the decoders, the longer,
# to be timed at all), 20 s songs for the synthesised ones. The players take
# turns run by run, so that a busy moment of the machine falls on all alike,
# after one run each to warm the caches. For each fixture and player,
# min / median / max of:
#   x real time (wall)   seconds of sound per wall second
#   x real time (CPU)    seconds of sound per CPU second (user + system), which
#                        a shared machine disturbs less
#   peak memory (KiB)    peak resident size (GNU time)
# and velto's median over each peer's (above 1: velto decodes faster, or
# takes more memory). Then, per kind, velto's peak memory on a 1 s file beside
# the long one (streaming keeps it flat), and whether the kind's library is
# loaded by the banner, a WAV file and the kind's own file. MIDI adds
# FluidSynth's soundfont load time and memory, and velto with FluidR3.
#
#   bench/decode.sh [--build DIR] [KIND...]   (default: build/, every kind of
#                                             the table; tools/setup.sh --bench)
# Environment: RUNS (default 5); SOUNDFONT (default TimGM6mb) for MIDI.
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
runs=${RUNS:-5}
mapfile -t kinds < <(checked_kinds "${args[@]}")
require_built "$velto"
require_peers decode "${kinds[@]}"

labels=("x real time (wall)" "x real time (CPU)" "peak memory (KiB)")

# One run of player $1 (a name) on a sound of $2 seconds: "$@" after them.
decode_run() {
    local name=$1 seconds=$2
    shift 2
    measure_run "$@"
    awk -v s="$seconds" -v w="$run_wall" -v c="$run_cpu" -v p="$run_peak_kib" 'BEGIN {
        printf "%s %s %d\n", speed(s, w), speed(s, c), p }
        function speed(s, t) { t = t > 0.001 ? t : 0.001; return sprintf(s / t < 100 ? "%.1f" : "%.0f", s / t) }' \
        >>"$work/$name.runs"
}

report_fixture() {
    local kind=$1 fixture=$2 seconds=$3 flag=$4 file=$work/$2 peer
    local players=(velto)
    [ "$flag" = alone ] || mapfile -t -O 1 players < <(kind_peers "$kind" decode)
    declare -A commands=()
    commands[velto]=$(velto_command null "$file")
    for peer in "${players[@]:1}"; do commands[$peer]=$(peer_command "$kind" decode "$peer" "$file" | tr '\n' ' '); done
    rm -f "$work"/*.runs
    for peer in "${players[@]}"; do
        # shellcheck disable=SC2086
        measure_run ${commands[$peer]}
    done
    for _ in $(seq "$runs"); do
        for peer in "${players[@]}"; do
            # shellcheck disable=SC2086
            decode_run "$peer" "$seconds" ${commands[$peer]}
        done
    done
    echo
    echo "$kind: $fixture, $seconds s of sound, $(stat -c %s "$file") bytes, $runs runs each: min / median / max"
    figure_table 26 labels "${players[@]}"
}

# velto's peak memory on a 1 s file of the kind's first fixture, beside its
# median on the long one.
report_memory() {
    local kind=$1 fixture=$2 seconds=$3
    [ "$(kind_measure "$kind")" = exact ] || return 0
    make_fixture "$fixture" 1 "$work/short"
    rm -f "$work/velto.runs"
    for _ in 1 2 3; do
        # shellcheck disable=SC2046
        decode_run velto 1 $(velto_command null "$work/short")
    done
    echo "velto peak memory: 1 s file $(column_median "$work/velto.runs" 3) KiB," \
        "$seconds s file $(column_median "$work/$fixture.peak" 1) KiB"
}

report_library() {
    local kind=$1 file=$2 library
    library=$(kind_library "$kind")
    [ "$library" != - ] || return 0
    make_fixture wav 1 "$work/check.wav"
    # shellcheck disable=SC2046
    echo "$library loaded: banner $(loads_library "$library" "$velto")," \
        "WAV $(loads_library "$library" $(velto_command null "$work/check.wav"))," \
        "$kind $(loads_library "$library" $(velto_command null "$file"))"
}

# Soundfont load time and memory inside FluidSynth, each in a fresh process,
# with and without its dynamic sample loading: what the MIDI decoder's
# settings were chosen by.
extra_midi() {
    cat >"$work/sfload.c" <<'C'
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
    (void)argc;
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
C
    require_tools cc pkg-config
    # shellcheck disable=SC2046
    cc -O2 -o "$work/sfload" "$work/sfload.c" $(pkg-config --cflags --libs fluidsynth)
    echo
    printf '%-32s %-22s %-22s %s\n' "soundfont load in FluidSynth" "ms" "added MiB" "peak process MiB"
    local font dynamic column cell
    for font in "$soundfont" /usr/share/sounds/sf2/FluidR3_GM.sf2; do
        [ -f "$font" ] || continue
        for dynamic in 0 1; do
            rm -f "$work/load.runs"
            for _ in $(seq "$runs"); do "$work/sfload" "$font" "$dynamic" >>"$work/load.runs"; done
            printf '%-32s' "$(basename "$font") dynamic=$dynamic"
            for column in 1 2 3; do
                cell=$(awk -v c="$column" '{ print $c }' "$work/load.runs" | stats)
                printf ' %-22s' "${cell// / / }"
            done
            echo
        done
    done
    # The whole program on each song with the larger soundfont too.
    local fluidr3=/usr/share/sounds/sf2/FluidR3_GM.sf2 song
    [ -f "$fluidr3" ] && [ "$fluidr3" != "$soundfont" ] || return 0
    for song in midi16 midi4; do
        rm -f "$work/velto.runs"
        for _ in $(seq "$runs"); do
            # shellcheck disable=SC2046
            decode_run velto 20 $(soundfont=$fluidr3 velto_command null "$work/$song")
        done
        echo
        echo "midi: $song with $(basename "$fluidr3"), velto alone, $runs runs: min / median / max"
        figure_table 26 labels velto
    done
}

for kind in "${kinds[@]}"; do
    mapfile -t fixtures < <(kind_fixtures "$kind" decode)
    for row in "${fixtures[@]}"; do
        read -r fixture seconds flag <<<"$row"
        make_fixture "$fixture" "$seconds" "$work/$fixture"
        report_fixture "$kind" "$fixture" "$seconds" "${flag:-}"
        cut -d' ' -f3 "$work/velto.runs" >"$work/$fixture.peak"
    done
    # shellcheck disable=SC2086 # the first fixture and its seconds
    report_memory "$kind" ${fixtures[0]}
    report_library "$kind" "$work/${fixtures[0]%% *}"
    [ "$(type -t "extra_$kind")" != function ] || "extra_$kind"
done
