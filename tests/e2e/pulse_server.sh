#!/usr/bin/env bash
# A private PulseAudio server for tests and benchmarks: its own runtime, home
# and state directories under DIR, one null sink (velto_null, loaded with
# norewinds=1 so that its latency follows the streams instead of working in
# 2 s blocks), and a native socket at DIR/native. Nothing of a user's own
# server is touched.
#
#   pulse_server.sh start DIR [OWNER_PID [SINK]]
#       Starts the server, waits until it answers, and prints shell
#       assignments for the caller to eval:
#           PULSE_SERVER=unix:DIR/native  PULSE_COOKIE=...  PULSE_PID=<pid>
#       With OWNER_PID, a watcher stops the server as soon as that process is
#       gone, so that not even a killed test leaves a server behind. SINK
#       "plain" loads the null sink as most machines have it instead: with
#       rewinds, in the server's own format, its latency up to 2 s.
#   pulse_server.sh stop PID...
#       Stops the given processes (the server, a latency holder): TERM, then
#       KILL after two seconds. Unknown or finished ids are fine.
#   pulse_server.sh hold-latency
#       Starts a silent stream asking for ~40 ms latency, which keeps the null
#       sink working in 10 ms blocks (for timing), and prints HOLD_PID=<pid>.
#   pulse_server.sh capture OUT RATE CHANNELS COMMAND [ARGS...]
#       Records the null sink's monitor as raw float32le at RATE and CHANNELS
#       into OUT while COMMAND runs, plus a short stretch after it, and exits
#       with COMMAND's status. OUT.elapsed gets COMMAND's wall time as
#       ELAPSED_MS=<milliseconds> and the capture's size when COMMAND started
#       as START_BYTES=<bytes> (for timing the first sound).
#
# Callers run with PULSE_SERVER and PULSE_COOKIE exported, and stop the server
# from an EXIT trap so that a failing test still cleans up:
#
#   dir=$(mktemp -d)
#   eval "$(tests/e2e/pulse_server.sh start "$dir" $$)"
#   export PULSE_SERVER PULSE_COOKIE
#   trap 'tests/e2e/pulse_server.sh stop "$PULSE_PID"; rm -rf "$dir"' EXIT
set -euo pipefail

readonly kSinkName=velto_null
readonly kStartTimeoutSeconds=10
readonly kStopGraceSeconds=2
# Capture this much audio after the command ends: more than the sink's and
# the recording stream's latency, so that a tail played late is still seen.
readonly kCaptureTailMs=300

# shellcheck source=processes.bash
source "$(dirname "$(readlink -f "$0")")/processes.bash"

stop_processes() {
    local pid
    for pid in "$@"; do
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        kill -TERM "$pid" 2>/dev/null || continue
        local waited=0
        while alive "$pid" && [ "$waited" -lt $((kStopGraceSeconds * 20)) ]; do
            sleep 0.05
            waited=$((waited + 1))
        done
        kill -KILL "$pid" 2>/dev/null || true
        # Reap it when it is our own child; otherwise wait until it is gone.
        wait "$pid" 2>/dev/null || true
    done
}

start_server() {
    local dir=$1 owner=${2:-} sink=${3:-}
    [ -d "$dir" ] || die "start: $dir is not a directory"
    dir=$(cd "$dir" && pwd)
    mkdir -p "$dir/runtime" "$dir/home" "$dir/state" "$dir/config"
    chmod 700 "$dir/runtime"
    # float32le at 44.1 kHz stereo: a stream of that format passes the sink
    # and its monitor unchanged, so a capture can be compared sample by sample.
    local sink_options="norewinds=1 format=float32le rate=44100 channels=2"
    [ "$sink" = plain ] && sink_options=""
    cat >"$dir/server.pa" <<EOF
load-module module-null-sink sink_name=$kSinkName $sink_options
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
set-default-sink $kSinkName
EOF
    # -n: no default script; no daemonizing, no pid file, no idle exit: the
    # caller owns the process and stops it by its id. Running as root is
    # allowed in user mode, with a warning that goes to the log.
    env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
        PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit=no \
        --log-target="file:$dir/server.log" -F "$dir/server.pa" </dev/null >/dev/null 2>&1 &
    local pid=$!
    local server="unix:$dir/native" waited=0
    until PULSE_SERVER=$server PULSE_COOKIE="$dir/home/cookie" pactl info >/dev/null 2>&1; do
        if ! alive "$pid" || [ "$waited" -ge $((kStartTimeoutSeconds * 20)) ]; then
            stop_processes "$pid"
            cat "$dir/server.log" >&2 2>/dev/null || true
            die "start: the server did not come up"
        fi
        sleep 0.05
        waited=$((waited + 1))
    done
    if [ -n "$owner" ]; then
        # The watcher's own output must not hold the caller's $(...) open.
        (
            while alive "$owner" && alive "$pid"; do sleep 1; done
            stop_processes "$pid"
        ) </dev/null >/dev/null 2>&1 &
    fi
    printf 'PULSE_SERVER=%q\nPULSE_COOKIE=%q\nPULSE_PID=%q\n' "$server" "$dir/home/cookie" "$pid"
}

hold_latency() {
    pacat --playback --latency-msec=40 --format=s16le --rate=44100 --channels=2 --raw /dev/zero \
        </dev/null >/dev/null 2>&1 &
    printf 'HOLD_PID=%q\n' "$!"
}

capture() {
    local out=$1 rate=$2 channels=$3
    shift 3
    : >"$out"
    parec --device="$kSinkName.monitor" --raw --format=float32le --rate="$rate" --channels="$channels" \
        --latency-msec=10 >"$out" 2>/dev/null </dev/null &
    local recorder=$!
    # The sink renders silence while idle, so bytes in the file prove the
    # recording runs before the command starts.
    local waited=0
    while [ ! -s "$out" ]; do
        alive "$recorder" || die "capture: parec ended before recording"
        [ "$waited" -lt 200 ] || { stop_processes "$recorder"; die "capture: no data from the monitor"; }
        sleep 0.01
        waited=$((waited + 1))
    done
    local start end status=0 start_bytes
    start_bytes=$(stat -c %s "$out")
    start=$(date +%s%N)
    "$@" || status=$?
    end=$(date +%s%N)
    printf 'ELAPSED_MS=%s\nSTART_BYTES=%s\n' "$(((end - start) / 1000000))" "$start_bytes" >"$out.elapsed"
    # Record on until the tail stretch has arrived, however slowly it comes.
    local wanted=$(($(stat -c %s "$out") + rate * channels * 4 * kCaptureTailMs / 1000))
    waited=0
    while [ "$(stat -c %s "$out")" -lt "$wanted" ] && [ "$waited" -lt 500 ]; do
        sleep 0.01
        waited=$((waited + 1))
    done
    stop_processes "$recorder"
    return "$status"
}

case "${1:-}" in
    start) [ $# -ge 2 ] || die "usage: start DIR [OWNER_PID [SINK]]"; start_server "$2" "${3:-}" "${4:-}" ;;
    stop) shift; stop_processes "$@" ;;
    hold-latency) hold_latency ;;
    capture) [ $# -ge 5 ] || die "usage: capture OUT RATE CHANNELS COMMAND..."; shift; capture "$@" ;;
    *) die "usage: pulse_server.sh start DIR [OWNER_PID [plain]] | stop PID... | hold-latency | capture OUT RATE CHANNELS COMMAND..." ;;
esac
