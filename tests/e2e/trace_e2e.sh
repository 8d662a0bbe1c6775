#!/usr/bin/env bash
# The trace's two levels, on the real program with no sound system at all
# (the server socket and the card asked for do not exist):
#   VELTO_TRACE=1  our own lines, each failing library call named once, no
#                  library's informational or debug line, a screenful at most
#   VELTO_TRACE=2  the libraries' own chatter as well
#
#   trace_e2e.sh VELTO SAMPLES CASE
#
# CASE is one of the rows of the table at the bottom.
set -euo pipefail

velto=$1 samples=$2 case_name=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.bash
source "$here/common.bash"

# A screen's worth of lines: what level 1 may write for any single file.
readonly kScreenLines=60

le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# A wave file whose format chunk names a codec nobody knows (0x1234).
make_refused_wav() {
    local data=400
    {
        printf "RIFF$(le32 $((36 + data)))WAVEfmt $(le32 16)"
        printf '\x34\x12\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00'
        printf "data$(le32 $data)"
        head -c $data /dev/zero
    } >"$1"
}

# Runs the program at a trace level with the environment pointed away from
# any sound system; the test's settings win over the caller's.
run_traced() {
    local level=$1 output=$2 file=$3
    shift 3
    mkdir -p "$work/runtime"
    local status=0
    env -u PULSE_COOKIE -u PULSE_LOG -u VELTO_SOUNDFONT PULSE_SERVER="unix:$work/no-such-socket" \
        XDG_RUNTIME_DIR="$work/runtime" VELTO_TRACE="$level" VELTO_OUTPUT="$output" "$@" "$velto" "$file" >"$work/stdout" 2>"$work/trace$level" \
        </dev/null || status=$?
    [ "$status" = 2 ] || failed "level $level: exit status $status, expected 2"
    [ ! -s "$work/stdout" ] || failed "level $level: standard output not empty"
}

# Level 1: every line is ours, the failing call is named on exactly one line,
# no library's informational or debug line, no name given twice, a screenful.
check_level_one() {
    local call=$1 trace=$work/trace1
    local lines
    lines=$(wc -l <"$trace")
    [ "$lines" -le $kScreenLines ] || failed "level 1 wrote $lines lines: $(head -c 600 "$trace")"
    ! grep -v '^velto: ' "$trace" >/dev/null || failed "a line not from velto: $(grep -v '^velto: ' "$trace" | head -3)"
    ! grep -E '^velto: [A-Za-z0-9_-]+ (info|debug): ' "$trace" >/dev/null ||
        failed "a library's chatter at level 1: $(grep -E ' (info|debug): ' "$trace" | head -3)"
    ! grep -E '(^|: )([a-z]+): \2: ' "$trace" >/dev/null || failed "a name given twice: $(cat "$trace")"
    grep -q '^velto: command: open ' "$trace" || failed "the command string is not traced: $(cat "$trace")"
    # The first line tells which build wrote the trace: its version and the
    # module folder in use, here the program's own build tree.
    local first
    first=$(head -n 1 "$trace")
    [[ "$first" =~ ^velto:\ velto\ [0-9]+\.[0-9]+\.[0-9]+,\ modules\ from\ (.*)$ ]] &&
        [ "${BASH_REMATCH[1]}" = "$(dirname "$(realpath "$velto")")" ] ||
        failed "the first line names no version and module folder of $velto: $first"
    if [ "$call" != - ]; then
        local named
        named=$(grep -c -- "$call" "$trace" || true)
        [ "$named" = 1 ] || failed "'$call' named on $named lines, expected 1: $(cat "$trace")"
        grep -E "^velto: result: [0-9]+ \(.*\): .*$call" "$trace" >/dev/null ||
            failed "no result line gives '$call' as the reason: $(cat "$trace")"
    fi
    echo "level 1: $lines lines"
}

# Level 2 holds what level 1 holds, and the library's line.
check_level_two() {
    local library_line=$1
    local missing
    # Times (the soundfont's load, the connection) differ from run to run.
    local -a untimed=(sed -E 's/[0-9]+(\.[0-9]+)? ms/N ms/g')
    "${untimed[@]}" "$work/trace2" >"$work/trace2.untimed"
    missing=$(grep -v '^velto: (further ' "$work/trace1" | "${untimed[@]}" | grep -vxF -f "$work/trace2.untimed" || true)
    [ -z "$missing" ] || failed "level 2 lacks level 1's lines: $missing"
    if [ "$library_line" != - ]; then
        grep -qE -- "$library_line" "$work/trace2" || failed "level 2 lacks /$library_line/: $(head -c 600 "$work/trace2")"
    fi
    echo "level 2: $(wc -l <"$work/trace2") lines"
}

# case | output | file | more environment | call named once at level 1 | a library line at level 2
check_case() {
    local output=$1 file=$2 environment=$3 call=$4 library_line=$5
    local -a extra=()
    [ "$environment" = - ] || extra=("$environment")
    run_traced 1 "$output" "$file" "${extra[@]}"
    check_level_one "$call"
    if [ "$library_line" != skip ]; then
        run_traced 2 "$output" "$file" "${extra[@]}"
        check_level_two "$library_line"
    fi
}

# A copy of the program and its modules, less the MIDI module: a machine
# without the package velto-midi.
make_tree_without_midi() {
    mkdir "$work/tree"
    cp "$velto" "$(dirname "$velto")/velto-build-tree" "$work/tree/"
    find "$(dirname "$velto")" -maxdepth 1 -name 'velto-*.so' ! -name velto-midi.so -exec cp {} "$work/tree/" \;
    velto=$work/tree/velto
}

echo junk >"$work/broken soundfont.sf2"
make_refused_wav "$work/refused codec.wav"
case "$case_name" in
    missing-server) check_case pulse "$samples/chime.wav" - pa_context_connect '^Trying to connect to ' ;;
    missing-card) check_case alsa:hw:99,0 "$samples/chime.wav" - snd_pcm_open '^velto: libasound debug: ' ;;
    no-output) check_case auto "$samples/chime.wav" - snd_pcm_open '^velto: libasound debug: ' ;;
    midi) check_case null "$samples/chime.mid" - - '^velto: fluidsynth debug: Selected preset ' ;;
    # The library's own errors belong to level 1.
    midi-broken-soundfont)
        check_case null "$samples/chime.mid" VELTO_SOUNDFONT="$work/broken soundfont.sf2" fluid_synth_sfload -
        grep -q '^velto: fluidsynth error: ' "$work/trace1" || failed "FluidSynth's errors are not at level 1"
        ;;
    # Level 2 of this one writes half a gigabyte: level 1 is what matters.
    midi-tempo-flood)
        "$here/make_tempo_flood.sh" "$work/flood.mid"
        [ "$(stat -c %s "$work/flood.mid")" -gt 390000 ] || failed "the flood fixture is too small"
        check_case null "$work/flood.mid" - - skip
        grep -q '^velto: (further fluidsynth warning lines' "$work/trace1" || failed "the flood was not cut: $(cat "$work/trace1")"
        ;;
    # A kind whose module is not installed is refused, naming the package;
    # the other kinds still play.
    missing-module)
        make_tree_without_midi
        check_case null "$samples/chime.mid" - "it comes with the package velto-midi" skip
        run_traced 1 "wav:$work/chime.wav" "$samples/chime.wav"
        [ "$(stat -c %s "$work/chime.wav")" -gt 100000 ] || failed "without the MIDI module, a wave file no longer plays"
        ;;
    refused-file) check_case null "$work/refused codec.wav" - sf_open_virtual '^velto: libsndfile debug: ' ;;
    # An MP3 with 600 bytes overwritten midway: libmpg123 resyncs, and would
    # say so on standard error itself.
    mp3-resync)
        lame --quiet -b 128 "$samples/chime.wav" "$work/broken.mp3" || failed "cannot make the MP3 fixture"
        size=$(stat -c %s "$work/broken.mp3")
        head -c 600 /dev/zero | tr '\0' U | dd of="$work/broken.mp3" bs=1 seek=$((size / 2)) conv=notrunc status=none
        check_case null "$work/broken.mp3" - - -
        ! grep -v '^velto: ' "$work/trace2" >/dev/null || failed "level 2: a line not from velto: $(grep -v '^velto: ' "$work/trace2" | head -3)"
        ;;
    *) failed "unknown case $case_name" ;;
esac
