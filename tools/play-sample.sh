#!/usr/bin/env bash
# Installs what is missing, builds velto and plays the bundled chime (or the
# file given) through the sound server or card, as `velto FILE` does.
#
# When neither a server nor a card answers (a container, a CI box, a headless
# server), it says so, plays the file through a private PulseAudio server with
# a null sink while recording that sink, writes the recording to
# build/recorded-NAME.wav (NAME being the played file's name, less any .wav)
# and says where it is, how long it is and how loud its peak is: proof that
# the whole road works. velto itself prints nothing more either way; its exit
# status is the script's.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh build >/dev/null

readonly kSinkRate=44100 kSinkChannels=2
file=${1:-samples/chime.wav}
work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -z "$server_pid" ] || tests/e2e/pulse_server.sh stop "$server_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# Plays as the user asked, with the trace on (at least level 1) to learn
# whether no output answered; the trace reaches the user only if they asked
# for it themselves.
first_try() {
    local status=0
    VELTO_TRACE="${VELTO_TRACE:-1}" build/velto "$file" 2>"$work/trace" || status=$?
    [ -z "${VELTO_TRACE:-}" ] || cat "$work/trace" >&2
    return "$status"
}

# The peak in dBFS and the length in seconds of a sound file, as sox measures.
describe() {
    sox "$1" -n stats 2>&1 | awk '
        /^Pk lev dB/ { peak = $4 }
        /^Length s/ { length_s = $3 }
        END { printf "%.2f s long, peak %s dBFS", length_s, peak }'
}

play_and_record() {
    echo "No sound server or sound card answered: playing through a private PulseAudio server with a null sink and recording it."
    mkdir -p "$work/server"
    eval "$(tests/e2e/pulse_server.sh start "$work/server" $$)"
    server_pid=$PULSE_PID
    export PULSE_SERVER PULSE_COOKIE
    local status=0
    tests/e2e/pulse_server.sh capture "$work/capture.raw" "$kSinkRate" "$kSinkChannels" \
        env VELTO_OUTPUT=pulse build/velto "$file" || status=$?
    local name recording
    name=$(basename "$file")
    # chime.wav gives recorded-chime.wav; chime.mid, recorded-chime.mid.wav.
    recording="build/recorded-${name%.[Ww][Aa][Vv]}.wav"
    # The sink renders silence before and after the sound: the recording
    # keeps the sound and 50 ms either side.
    sox -t raw -r "$kSinkRate" -c "$kSinkChannels" -e floating-point -b 32 "$work/capture.raw" \
        -e floating-point -b 32 "$recording" silence 1 1 0 reverse silence 1 1 0 reverse pad 0.05 0.05
    echo "Recorded what velto played: $recording, $(describe "$recording")."
    return "$status"
}

status=0
first_try || status=$?
if [ "$status" = 2 ] && grep -q '^velto: result: 7 (no audio output available)' "$work/trace"; then
    status=0
    play_and_record || status=$?
fi
exit "$status"
