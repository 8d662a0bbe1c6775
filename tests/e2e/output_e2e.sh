#!/usr/bin/env bash
# End-to-end checks of the real program against a private PulseAudio server
# (see pulse_server.sh; the cases named pipewire-* against a private PipeWire,
# see pipewire_server.sh): what reaches the null sink is what the file holds,
# to its last frame, and the program returns right after the sound's end; and
# the failure paths (no server, no card, a server that dies or stops
# answering) end the program quietly and at once or after a bounded time.
#
#   output_e2e.sh VELTO MAKE_TONE COMPARE CASE
#
# CASE is one of the names in the table at the bottom. Exits 0 when the case
# holds, 1 (after saying why) when it does not.
set -euo pipefail

velto=$1 make_tone=$2 compare=$3 case_name=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.bash
source "$here/common.bash"

# Runs the program on a file with the given output setting, keeping its
# standard output, standard error and status in $work.
run_velto() {
    local output=$1 file=$2
    shift 2
    local status=0
    env VELTO_OUTPUT="$output" "$@" "$velto" "$file" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
    echo "$status" >"$work/status"
}

expect_quiet_exit() {
    local status
    status=$(cat "$work/status")
    [ "$status" = 2 ] || failed "exit status $status, expected 2"
    [ ! -s "$work/stderr" ] || failed "standard error not empty: $(head -c 400 "$work/stderr")"
}

elapsed_ms() { sed -n 's/^ELAPSED_MS=//p' "$1"; }

# Plays a fresh tone through OUTPUT, captures the sink's monitor, and checks
# the capture against the file, the tail on its own, and the timing.
play_and_compare() {
    local output=$1 rate=$2 channels=$3 ms=$4 max_error=$5 unchecked_ms=${6:-0}
    local wav="$work/tone ${rate} Hz.wav" capture=$work/capture.raw
    # Optionally a file of another kind to play, holding the samples of a
    # WAV to compare with.
    local played=${7:-} reference=${8:-}
    if [ -n "$played" ]; then
        wav=$reference
    else
        "$make_tone" "$wav" "$rate" "$channels" "$ms" || failed "cannot make the fixture"
        played=$wav
    fi
    start_server --hold-latency
    local status=0
    "$harness" capture "$capture" "$rate" "$channels" \
        env VELTO_OUTPUT="$output" "$velto" "$played" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
    [ "$status" = 2 ] || failed "exit status $status, expected 2; stderr: $(head -c 400 "$work/stderr")"
    [ ! -s "$work/stderr" ] || failed "standard error not empty: $(head -c 400 "$work/stderr")"

    local verdict
    verdict=$("$compare" "$wav" "$capture" "$max_error" "$unchecked_ms") || failed "capture differs from the file: $verdict"
    echo "$verdict"

    # The comparison must notice a tail cut by as little as 5 ms (beyond any
    # unchecked end): replay it on the capture ending that much earlier.
    local offset frames cut
    offset=$(sed -n 's/^OFFSET_FRAMES=\([0-9]*\).*/\1/p' <<<"$verdict")
    frames=$((rate * ms / 1000))
    cut=$(((offset + frames - rate * (5 + unchecked_ms) / 1000) * channels * 4))
    head -c "$cut" "$capture" >"$work/cut.raw"
    if "$compare" "$wav" "$work/cut.raw" "$max_error" "$unchecked_ms" >/dev/null; then
        failed "the comparison did not notice a tail cut by 5 ms"
    fi

    # Returns after the sound's end, and not long after: generous bounds,
    # since test machines are loaded (the benchmark measures precisely).
    local elapsed
    elapsed=$(elapsed_ms "$capture.elapsed")
    echo "played ${ms} ms in ${elapsed} ms"
    [ "$elapsed" -ge $((ms - 50)) ] || failed "returned after ${elapsed} ms, before the ${ms} ms sound ended"
    [ "$elapsed" -le $((ms + 500)) ] || failed "returned ${elapsed} ms after starting a ${ms} ms sound"
}

# Wraps the samples of a 16-bit WAV in a Creative voice file: the header
# (version 1.20), one new-format sound block (type 9: rate, bits, channels,
# codec 4 = 16-bit PCM) and the terminator.
make_voc() {
    local wav=$1 voc=$2 rate channels
    rate=$(soxi -r "$wav" 2>/dev/null) && channels=$(soxi -c "$wav" 2>/dev/null) || failed "cannot read $wav"
    sox "$wav" -t raw "$work/samples.raw"
    local size=$(($(stat -c %s "$work/samples.raw") + 12))
    # VALUE as BYTES little-endian bytes.
    le() {
        local i
        for ((i = 0; i < $2; i++)); do printf "\\$(printf %03o $((($1 >> (8 * i)) & 255)))"; done
    }
    {
        printf 'Creative Voice File\032'
        le 26 2
        le 0x0114 2
        le $(((~0x0114 + 0x1234) & 0xffff)) 2
        le 9 1
        le "$size" 3
        le "$rate" 4
        le 16 1
        le "$channels" 1
        le 4 2
        le 0 4
        cat "$work/samples.raw"
        le 0 1
    } >"$voc"
}

# Starts playing a long tone through OUTPUT, does ACTION to the server
# mid-way (kill, stop, or stop-graph: PipeWire's graph frozen while its
# PulseAudio-protocol server answers on), and checks that the program ends within LIMIT_MS of
# it with REASON in its trace and nothing else on standard error.
disturb_server() {
    local output=$1 action=$2 limit_ms=$3 reason=$4
    local wav=$work/long.wav
    "$make_tone" "$wav" 44100 2 20000 || failed "cannot make the fixture"
    start_server --hold-latency
    VELTO_OUTPUT=$output VELTO_TRACE=1 "$velto" "$wav" >"$work/stdout" 2>"$work/stderr" </dev/null &
    local player=$!
    # Act once the stream is playing.
    local waited=0
    until pactl list short sink-inputs 2>/dev/null | grep -q 'float32le 2ch'; do
        [ "$waited" -lt 500 ] || failed "the program's stream never appeared"
        sleep 0.01
        waited=$((waited + 1))
    done
    sleep 0.2
    local start end status=0
    start=$(date +%s%N)
    case "$action" in
        kill) kill -KILL "$PULSE_PID" ;;
        stop) kill -STOP "$PULSE_PID" ;;
        stop-graph) kill -STOP "$GRAPH_PID" ;;
    esac
    wait "$player" || status=$?
    end=$(date +%s%N)
    [ "$action" = stop ] && kill -CONT "$PULSE_PID"
    [ "$action" = stop-graph ] && kill -CONT "$GRAPH_PID"
    local elapsed=$(((end - start) / 1000000))
    echo "ended ${elapsed} ms after the server was disturbed"
    [ "$status" = 2 ] || failed "exit status $status, expected 2"
    [ "$elapsed" -le "$limit_ms" ] || failed "took ${elapsed} ms to notice, more than ${limit_ms} ms"
    grep -q "$reason" "$work/stderr" || failed "no '$reason' in the trace: $(cat "$work/stderr")"
    # Only the layer's own trace lines: nothing printed by the library.
    if grep -v '^velto: ' "$work/stderr"; then failed "lines on standard error not from the trace"; fi
}

# Waits until the program's stream plays on the server.
await_stream() {
    local waited=0
    until pactl list short sink-inputs 2>/dev/null | grep -q 'float32le 2ch'; do
        [ "$waited" -lt 500 ] || failed "the program's stream never appeared"
        sleep 0.01
        waited=$((waited + 1))
    done
}

# Suspends the sink under a playing program for longer than the stall
# timeout while the server keeps answering: the program must wait, then play
# on to the end (or, with SIGINT, end at once when interrupted).
suspend_sink() {
    local interrupt=${1:-}
    "$make_tone" "$work/tone.wav" 44100 2 1500 || failed "cannot make the fixture"
    start_server --hold-latency
    local start=$(date +%s%N) status=0
    # Job control gives the background player the default answer to SIGINT,
    # as a program started from an interactive shell has.
    set -m
    VELTO_OUTPUT=pulse VELTO_TRACE=1 "$velto" "$work/tone.wav" >"$work/stdout" 2>"$work/stderr" </dev/null &
    local player=$!
    set +m
    await_stream
    pactl suspend-sink velto_null 1
    sleep 7
    kill -0 "$player" 2>/dev/null || failed "the program ended while the sink was suspended: $(cat "$work/stderr")"
    if [ -n "$interrupt" ]; then
        local signalled=$(date +%s%N)
        kill -INT "$player"
        wait "$player" || status=$?
        local elapsed=$((($(date +%s%N) - signalled) / 1000000))
        pactl suspend-sink velto_null 0
        echo "ended ${elapsed} ms after SIGINT"
        [ "$status" = $((128 + 2)) ] || failed "exit status $status, expected 130"
        [ "$elapsed" -le 1000 ] || failed "took ${elapsed} ms to end after SIGINT"
        return
    fi
    pactl suspend-sink velto_null 0
    wait "$player" || status=$?
    local elapsed=$((($(date +%s%N) - start) / 1000000))
    echo "played a 1500 ms sound around a 7 s suspension in ${elapsed} ms"
    [ "$status" = 2 ] || failed "exit status $status, expected 2"
    grep -q 'did not answer' "$work/stderr" && failed "taken for a stalled server: $(cat "$work/stderr")"
    [ "$(grep -c 'result: 0 (success)' "$work/stderr")" = 3 ] || failed "a command failed: $(cat "$work/stderr")"
    [ "$elapsed" -ge 8000 ] || failed "ended after ${elapsed} ms: the sound cannot have played"
}

# Plays FILE on the private server (with more environment, if given) and,
# while it plays, prints what the server lists for its stream: the name, the
# media role and the sink, as "NAME|ROLE|SINK".
stream_listing() {
    local file=$1
    shift
    env VELTO_OUTPUT=pulse "$@" "$velto" "$file" >"$work/stdout" 2>"$work/stderr" </dev/null &
    local player=$! waited=0 listing=""
    until [ -n "$listing" ]; do
        [ "$waited" -lt 500 ] || failed "$file: the program's stream never appeared"
        sleep 0.01
        waited=$((waited + 1))
        listing=$(LC_ALL=C pactl list sink-inputs 2>/dev/null | awk -F' = ' '
            /^Sink Input #/ { name = role = sink = "" }
            /^[ \t]*Sink: / { sink = $0; sub(/.*Sink: /, "", sink) }
            /media.name = / { name = $2; gsub(/"/, "", name) }
            /media.role = / { role = $2; gsub(/"/, "", role) }
            /application.name = "velto"/ { velto = 1 }
            END { if (velto && name != "") print name "|" role "|" sink }')
    done
    wait "$player" || [ $? = 2 ] || failed "$file: exit status not 2: $(cat "$work/stderr")"
    local sink=${listing##*|}
    echo "${listing%|*}|$(pactl list short sinks | awk -v index_="$sink" '$1 == index_ { print $2 }')"
}

# The mixer shows the file's base name (made valid UTF-8), and the role
# the file's kind and size call for; PULSE_SINK picks the sink.
check_stream_labels() {
    start_server
    pactl load-module module-null-sink sink_name=second >/dev/null
    local bell=$'door bell \xe9.wav'
    "$make_tone" "$work/$bell" 8000 1 1500
    "$make_tone" "$work/song.wav" 44100 2 1500
    [ "$(stat -c %s "$work/$bell")" -lt 262144 ] && [ "$(stat -c %s "$work/song.wav")" -ge 262144 ] ||
        failed "the fixtures are not on either side of the short-sound size"
    cp "$here/../../samples/chime.mid" "$work/chime.mid"
    "$(dirname "$velto")/make_fixture" gamemidi mus "$work/song.lmp"
    local -a rows=(
        # file | more environment | name, role and sink listed
        "$work/$bell|-|door bell _.wav|event|velto_null"
        "$work/song.wav|-|song.wav|music|velto_null"
        "$work/chime.mid|VELTO_SOUNDFONT=/usr/share/sounds/sf2/TimGM6mb.sf2|chime.mid|music|velto_null"
        "$work/song.lmp|VELTO_SOUNDFONT=/usr/share/sounds/sf2/TimGM6mb.sf2|song.lmp|music|velto_null"
        "$work/song.wav|PULSE_SINK=second|song.wav|music|second"
    )
    local row file environment expected got
    for row in "${rows[@]}"; do
        IFS='|' read -r file environment expected <<<"$row"
        [ "$environment" != - ] || environment=VELTO_TRACE=
        got=$(stream_listing "$file" "$environment")
        [ "$got" = "$expected" ] || failed "$(basename "$file") with $environment: listed as '$got', expected '$expected'"
        echo "$(basename "$file"): $got"
    done
}

# Plays tones at the highest rates on the sink set-up SINK (--plain-sink or
# --hold-latency): each must take as long as it lasts, and the trace must
# report success only then. On the plain sink a recorder at the server's
# default latency runs meanwhile, as a recording program would: it lets the
# sink render 200 ms at once, more than a stream held when it started.
high_rates() {
    local sink=$1 row rate channels ms
    start_server "$sink"
    if [ "$sink" = --plain-sink ]; then
        parec --device=velto_null.monitor --raw >/dev/null 2>&1 </dev/null &
        pids+=("$!")
    fi
    # RATE CHANNELS MILLISECONDS; the 384 kHz stereo row thrice, as its loss
    # came and went.
    for row in "384000 2 3000" "384000 2 3000" "384000 2 3000" "768000 2 2000" "384000 8 2000" "192000 32 1000"; do
        read -r rate channels ms <<<"$row"
        "$make_tone" "$work/tone.wav" "$rate" "$channels" "$ms" || failed "cannot make the fixture"
        local start end elapsed
        start=$(date +%s%N)
        run_velto pulse "$work/tone.wav" VELTO_TRACE=1
        end=$(date +%s%N)
        elapsed=$(((end - start) / 1000000))
        echo "$rate Hz, $channels channels: played ${ms} ms in ${elapsed} ms"
        [ "$(cat "$work/status")" = 2 ] || failed "exit status $(cat "$work/status")"
        [ "$(grep -c 'result: 0 (success)' "$work/stderr")" = 3 ] || failed "$row: $(cat "$work/stderr")"
        [ "$elapsed" -ge $((ms - 50)) ] || failed "$row: success reported after ${elapsed} ms"
        # Generous: a loaded machine leaves gaps in a stream of 8 channels and
        # more, whose queue is a third of a second (the server's 4 MiB).
        [ "$elapsed" -le $((ms * 2 + 1000)) ] || failed "$row: took ${elapsed} ms: the sound had gaps"
    done
}

# The PipeWire cases: the same checks against the desktop's other server.
case "$case_name" in pipewire-*) server_kind=pipewire ;; esac

case "$case_name" in
    stream-label) check_stream_labels ;;
    pipewire-flac)
        "$make_tone" "$work/tone.wav" 44100 2 1500
        flac -s -f -o "$work/tone.flac" "$work/tone.wav" || failed "cannot make the FLAC fixture"
        play_and_compare pulse 44100 2 1500 1e-6 0 "$work/tone.flac" "$work/tone.wav"
        ;;
    pipewire-server-dies) disturb_server pulse kill 1000 'result: 14 (the audio output failed)' ;;
    pipewire-server-stalls) disturb_server pulse stop 9000 'result: 15 (the audio output stopped answering)' ;;
    # The protocol server answers, and says the stream plays, but the graph
    # reads nothing: unlike a suspended sink (sink-suspended), a stall.
    pipewire-graph-stalls) disturb_server pulse stop-graph 9000 'the server played nothing for' ;;
    # Without the session manager the protocol server admits no client: the
    # connection is given up as on a server that does not answer.
    pipewire-no-session-manager)
        "$make_tone" "$work/tone.wav" 44100 2 100
        start_server
        kill -STOP "$SESSION_PID"
        start=$(date +%s%N)
        run_velto pulse "$work/tone.wav" VELTO_TRACE=1
        elapsed=$((($(date +%s%N) - start) / 1000000))
        kill -CONT "$SESSION_PID"
        echo "gave up after ${elapsed} ms"
        [ "$(cat "$work/status")" = 2 ] || failed "exit status $(cat "$work/status")"
        [ "$elapsed" -le 9000 ] || failed "took ${elapsed} ms to give up"
        grep -q 'result: 15 (the audio output stopped answering)' "$work/stderr" || failed "no timeout traced: $(cat "$work/stderr")"
        ;;
    high-rates-plain-sink) high_rates --plain-sink ;;
    high-rates-low-latency-sink) high_rates --hold-latency ;;
    pulse-short) play_and_compare pulse 44100 2 60 1e-6 ;;
    pulse-long) play_and_compare pulse 44100 2 2000 1e-6 ;;
    # The server resamples 8 kHz mono to the sink's format and back, and
    # keeps its resampler's last frames (see output_compare.cpp).
    pulse-mono-8k) play_and_compare pulse 8000 1 1500 0.02 2 ;;
    alsa-through-pulse) play_and_compare alsa:pulse 44100 2 1000 1e-6 ;;
    alsa-short-through-pulse) play_and_compare alsa:pulse 44100 2 60 1e-6 ;;
    # A Creative voice file holding the same samples as a tone WAV.
    voc-pulse)
        "$make_tone" "$work/tone.wav" 44100 2 1500
        make_voc "$work/tone.wav" "$work/tone.voc"
        play_and_compare pulse 44100 2 1500 1e-6 0 "$work/tone.voc" "$work/tone.wav"
        ;;
    # Past the server's 384 kHz: converted on the way, the same tone arrives.
    pulse-705k | pulse-768k)
        rate=$([ "$case_name" = pulse-705k ] && echo 705600 || echo 768000)
        "$make_tone" "$work/reference.wav" 44100 2 1000
        "$make_tone" "$work/tone.wav" "$rate" 2 1000
        play_and_compare pulse 44100 2 1000 0.02 2 "$work/tone.wav" "$work/reference.wav"
        run_velto pulse "$work/tone.wav" VELTO_TRACE=1
        grep -q "converting $rate Hz to 384000 Hz" "$work/stderr" || failed "no conversion traced: $(cat "$work/stderr")"
        ;;
    # A FLAC file of a tone WAV's samples: lossless, so compared as exactly.
    flac-pulse)
        "$make_tone" "$work/tone.wav" 44100 2 1500
        flac -s -f -o "$work/tone.flac" "$work/tone.wav" || failed "cannot make the FLAC fixture"
        play_and_compare pulse 44100 2 1500 1e-6 0 "$work/tone.flac" "$work/tone.wav"
        ;;
    no-server)
        "$make_tone" "$work/tone.wav" 44100 2 100
        # No socket at all, and a socket nobody listens on (what a killed
        # server leaves behind): neither is worth another try.
        start_server
        kill -KILL "$PULSE_PID"
        for _ in $(seq 200); do pactl info >/dev/null 2>&1 || break; sleep 0.01; done
        for server in "unix:$work/no-such-socket" "$PULSE_SERVER"; do
            start=$(date +%s%N)
            run_velto pulse "$work/tone.wav" PULSE_SERVER="$server"
            elapsed=$((($(date +%s%N) - start) / 1000000))
            expect_quiet_exit
            [ ! -s "$work/stdout" ] || failed "standard output not empty"
            [ "$elapsed" -le 1000 ] || failed "$server: took ${elapsed} ms to give up"
            run_velto pulse "$work/tone.wav" PULSE_SERVER="$server" VELTO_TRACE=1
            grep -q 'result: 7 (no audio output available)' "$work/stderr" ||
                failed "no reason traced: $(cat "$work/stderr")"
            grep -q ': pulse: pa_context_connect: ' "$work/stderr" || failed "no refusal traced: $(cat "$work/stderr")"
            echo "$server: refused after ${elapsed} ms"
        done
        ;;
    no-card)
        # No server either, so that ALSA's default device cannot lead to one.
        "$make_tone" "$work/tone.wav" 44100 2 100
        for output in alsa alsa:hw:0 alsa:default auto; do
            run_velto "$output" "$work/tone.wav" PULSE_SERVER="unix:$work/no-such-socket"
            expect_quiet_exit
        done
        run_velto alsa "$work/tone.wav" PULSE_SERVER="unix:$work/no-such-socket" VELTO_TRACE=1
        grep -q ': alsa: snd_pcm_open ' "$work/stderr" || failed "no refusal traced: $(cat "$work/stderr")"
        ;;
    alsa-no-thread)
        # A stack limit larger than the address space left makes every new
        # thread fail; the ALSA worker's is refused with a reason, no abort.
        "$make_tone" "$work/tone.wav" 44100 2 100
        status=0
        (ulimit -v 2000000 && ulimit -s 3000000 &&
            VELTO_OUTPUT=alsa:null VELTO_TRACE=1 exec "$velto" "$work/tone.wav") \
            >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
        [ "$status" = 2 ] || failed "exit status $status, expected 2: $(tail -c 400 "$work/stderr")"
        grep -q 'alsa: cannot start the worker thread' "$work/stderr" ||
            failed "no reason traced: $(cat "$work/stderr")"
        ;;
    sink-suspended) suspend_sink ;;
    sink-suspended-interrupted) suspend_sink interrupt ;;
    server-dies) disturb_server pulse kill 1000 'result: 14 (the audio output failed)' ;;
    server-stalls) disturb_server pulse stop 9000 'result: 15 (the audio output stopped answering)' ;;
    # ALSA's pulse plugin waits on the server without a timeout of its own.
    alsa-server-stalls) disturb_server alsa:pulse stop 9000 'result: 15 (the audio output stopped answering)' ;;
    server-stalled-before-start)
        "$make_tone" "$work/tone.wav" 44100 2 100
        start_server --hold-latency
        kill -STOP "$PULSE_PID"
        for output in pulse alsa:pulse; do
            start=$(date +%s%N)
            run_velto "$output" "$work/tone.wav" VELTO_TRACE=1
            elapsed=$((($(date +%s%N) - start) / 1000000))
            echo "$output: gave up after ${elapsed} ms"
            [ "$(cat "$work/status")" = 2 ] || failed "$output: exit status $(cat "$work/status")"
            [ "$elapsed" -le 9000 ] || failed "$output: took ${elapsed} ms to give up"
            grep -q 'did not answer within' "$work/stderr" || failed "$output: no timeout traced: $(cat "$work/stderr")"
        done
        kill -CONT "$PULSE_PID"
        ;;
    *) failed "unknown case $case_name" ;;
esac
