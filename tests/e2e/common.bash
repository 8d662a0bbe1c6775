# Sourced by the end-to-end scripts after they set `here` to their folder:
# a temporary folder removed on exit (kept with KEEP_WORK=1), the ids of
# processes to stop on exit, failing with a reason, and a private server.

harness=$here/pulse_server.sh
work=$(mktemp -d)
pids=()
cleanup() {
    "$harness" stop "${pids[@]}" 2>/dev/null || true
    [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

failed() {
    echo "FAILED: $*" >&2
    exit 1
}

# Starts the private server, stopped again on exit. With --hold-latency also
# a silent stream that holds the sink at 10 ms blocks, so that a program's
# timing is what it seems; with --plain-sink, a null sink as most machines
# have it (see pulse_server.sh).
# With server_kind=pipewire set by the caller, the private PipeWire server starts
# instead (pipewire_server.sh), its PulseAudio-protocol process as PULSE_PID.
start_server() {
    mkdir -p "$work/server"
    if [ "${server_kind:-}" = pipewire ]; then
        eval "$("$here/pipewire_server.sh" start "$work/server" $$)"
        export PULSE_SERVER PULSE_COOKIE
        pids+=("$PULSE_PID" "$SESSION_PID" "$GRAPH_PID" "$BUS_PID")
        return
    fi
    local sink=
    [ "${1:-}" = --plain-sink ] && sink=plain
    eval "$("$harness" start "$work/server" $$ $sink)"
    export PULSE_SERVER PULSE_COOKIE
    pids+=("$PULSE_PID")
    if [ "${1:-}" = --hold-latency ]; then
        eval "$("$harness" hold-latency)"
        pids+=("$HOLD_PID")
    fi
}
