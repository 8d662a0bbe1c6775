#!/usr/bin/env bash
# Faults around a playing program, against a private PulseAudio server (see
# pulse_server.sh): interrupts, a file changed under the player, and many
# players at once. The server's own faults (killed, stalled, missing) are
# checked in output_e2e.sh.
#
#   reliability_e2e.sh VELTO MAKE_TONE COMPARE CASE
set -euo pipefail

velto=$1 make_tone=$2 compare=$3 case_name=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.bash
source "$here/common.bash"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The number of streams playing on the server.
streams_left() { pactl list short sink-inputs 2>/dev/null | wc -l; }

# Waits until COUNT streams play on the server.
wait_for_streams() {
    local count=$1 waited=0
    until [ "$(streams_left)" -ge "$count" ]; do
        [ "$waited" -lt 1000 ] || failed "only $(streams_left) of $count streams appeared"
        sleep 0.01
        waited=$((waited + 1))
    done
}

# Ctrl+C or a TERM mid-play ends the program by the signal's default action,
# at once, and the server drops its stream: nothing is left behind.
interrupt() {
    local signal=$1
    "$make_tone" "$work/long.wav" 44100 2 20000
    start_server
    # Job control gives the background player default signal dispositions,
    # as a program started from an interactive shell has.
    set -m
    VELTO_OUTPUT=pulse "$velto" "$work/long.wav" >"$work/stdout" 2>"$work/stderr" </dev/null &
    local player=$!
    set +m
    wait_for_streams 1
    sleep 0.3
    local start status=0
    start=$(now_ms)
    kill -"$signal" "$player"
    wait "$player" || status=$?
    local elapsed=$(($(now_ms) - start))
    local expected=$((128 + $(kill -l "$signal")))
    [ "$status" = "$expected" ] || failed "status $status after SIG$signal, expected $expected (killed by the signal)"
    [ "$elapsed" -le 500 ] || failed "took ${elapsed} ms to end after SIG$signal"
    [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || failed "printed something on the way out"
    local waited=0
    while [ "$(streams_left)" -gt 0 ]; do
        [ "$waited" -lt 100 ] || failed "the stream was left on the server: $(pactl list short sink-inputs)"
        sleep 0.01
        waited=$((waited + 1))
    done
    echo "SIG$signal: ended in ${elapsed} ms, stream gone"
}

# The file shrinks or changes while it plays: playback ends cleanly with
# what could be read (no SIGBUS, no loop, no hang).
changed_file() {
    local how=$1
    "$make_tone" "$work/tone.wav" 44100 2 4000
    start_server
    local start status=0
    start=$(now_ms)
    VELTO_OUTPUT=pulse "$velto" "$work/tone.wav" >"$work/stdout" 2>"$work/stderr" </dev/null &
    local player=$!
    wait_for_streams 1
    sleep 0.3
    case "$how" in
        truncate) truncate -s 10000 "$work/tone.wav" ;;
        empty) truncate -s 0 "$work/tone.wav" ;;
        overwrite) head -c 800000 /dev/urandom | dd of="$work/tone.wav" bs=4096 seek=1 conv=notrunc status=none ;;
        replace) "$make_tone" "$work/other.wav" 8000 1 100 && mv "$work/other.wav" "$work/tone.wav" ;;
    esac
    wait "$player" || status=$?
    local elapsed=$(($(now_ms) - start))
    [ "$status" = 2 ] || failed "$how: status $status, expected 2"
    [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || failed "$how: printed $(head -c 300 "$work/stderr")"
    [ "$elapsed" -le 6000 ] || failed "$how: took ${elapsed} ms for a 4 s file"
    echo "$how: ended cleanly after ${elapsed} ms"
}

# Twenty players on one server at once, each on its own null sink so that
# each one's sound can be captured and checked whole.
many_players() {
    local count=20
    start_server
    local i
    for i in $(seq 1 $count); do
        pactl load-module module-null-sink sink_name="p$i" norewinds=1 format=float32le rate=44100 channels=2 \
            >/dev/null
        "$make_tone" "$work/tone $i.wav" 44100 2 $((1500 + 37 * i))
    done
    # The recorders start one after another: the server's queue of new
    # clients is short, and the recorders, unlike the players, do not try again.
    local recorders=()
    for i in $(seq 1 $count); do
        parec --device="p$i.monitor" --raw --format=float32le --rate=44100 --channels=2 --latency-msec=10 \
            >"$work/capture$i.raw" 2>"$work/recorder$i.err" </dev/null &
        recorders+=("$!")
        pids+=("$!")
        local waited=0
        until [ -s "$work/capture$i.raw" ]; do
            [ "$waited" -lt 1000 ] || failed "recorder $i never started: $(head -c 300 "$work/recorder$i.err")"
            sleep 0.01
            waited=$((waited + 1))
        done
    done
    local players=()
    for i in $(seq 1 $count); do
        (
            start=$(now_ms) status=0
            PULSE_SINK="p$i" VELTO_OUTPUT=pulse "$velto" "$work/tone $i.wav" >"$work/out$i" 2>&1 </dev/null ||
                status=$?
            echo "STATUS=$status ELAPSED=$(($(now_ms) - start))" >"$work/result$i"
        ) &
        players+=("$!")
    done
    wait "${players[@]}"
    # Record on until each capture holds its sound's tail: the recorders lag
    # behind the sinks, by more on a loaded machine, so wait for the bytes
    # (300 ms past what each had when the players ended), not for a time.
    local tail_bytes=$((44100 * 2 * 4 * 300 / 1000)) wanted=()
    for i in $(seq 1 $count); do wanted[i]=$(($(stat -c %s "$work/capture$i.raw") + tail_bytes)); done
    local waited=0
    for i in $(seq 1 $count); do
        while [ "$(stat -c %s "$work/capture$i.raw")" -lt "${wanted[i]}" ]; do
            [ "$waited" -lt 1000 ] || failed "recorder $i stopped recording: $(head -c 300 "$work/recorder$i.err")"
            sleep 0.01
            waited=$((waited + 1))
        done
    done
    "$harness" stop "${recorders[@]}"
    local worst=0
    for i in $(seq 1 $count); do
        local ms=$((1500 + 37 * i)) status elapsed
        status=$(sed -n 's/.*STATUS=\([0-9]*\).*/\1/p' "$work/result$i")
        elapsed=$(sed -n 's/.*ELAPSED=\([0-9]*\).*/\1/p' "$work/result$i")
        [ "$status" = 2 ] || failed "player $i: status $status: $(cat "$work/out$i")"
        [ ! -s "$work/out$i" ] || failed "player $i printed: $(head -c 300 "$work/out$i")"
        "$compare" "$work/tone $i.wav" "$work/capture$i.raw" 1e-6 >/dev/null ||
            failed "player $i: capture differs: $("$compare" "$work/tone $i.wav" "$work/capture$i.raw" 1e-6)"
        local over=$((elapsed - ms))
        [ "$over" -gt "$worst" ] && worst=$over
        # Loaded with 60 processes on two cores: bound generously, the
        # benchmark measures the single player's overhead precisely.
        [ "$over" -le 1500 ] || failed "player $i: took ${elapsed} ms for ${ms} ms of sound"
    done
    echo "$count players: every capture complete; at most ${worst} ms over the sound's length"
}

# Players that start while the server cannot take new clients (it is held
# stopped, so its short queue of connections fills up) still play once it
# answers again: a refusal from a server that is there is worth a new try.
busy_server() {
    local count=10
    "$make_tone" "$work/tone.wav" 44100 2 300
    start_server
    kill -STOP "$PULSE_PID"
    local players=() i
    for i in $(seq 1 $count); do
        VELTO_TRACE=1 VELTO_OUTPUT=pulse "$velto" "$work/tone.wav" >"$work/out$i" 2>"$work/trace$i" </dev/null &
        players+=("$!")
    done
    sleep 0.5
    kill -CONT "$PULSE_PID"
    local status
    for i in $(seq 1 $count); do
        status=0
        wait "${players[$((i - 1))]}" || status=$?
        [ "$status" = 2 ] || failed "player $i: status $status"
        [ ! -s "$work/out$i" ] || failed "player $i printed: $(head -c 300 "$work/out$i")"
        grep -q "^velto: output: pulse" "$work/trace$i" && [ "$(grep -c "result: 0 (success)" "$work/trace$i")" = 3 ] ||
            failed "player $i did not play: $(grep -m1 -v "command:" "$work/trace$i")"
    done
    echo "$count players started against a stopped server: all played once it answered"
}

case "$case_name" in
    sigint) interrupt INT ;;
    sigterm) interrupt TERM ;;
    truncated) changed_file truncate ;;
    emptied) changed_file empty ;;
    overwritten) changed_file overwrite ;;
    replaced) changed_file replace ;;
    twenty-players) many_players ;;
    busy-server) busy_server ;;
    *) failed "unknown case $case_name" ;;
esac
