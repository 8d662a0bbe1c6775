# Sourced by the private servers' scripts (pulse_server.sh,
# pipewire_server.sh): failing with a reason named after the script, and
# telling whether a process still runs.

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# True while the process runs; a zombie (ended, not yet reaped by whoever
# adopted it) counts as gone.
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}
