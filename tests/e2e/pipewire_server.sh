#!/usr/bin/env bash
# A private PipeWire server for tests, as Debian 12's desktop runs it: the
# graph (pipewire), its session manager (wireplumber) and its PulseAudio
# protocol server (pipewire-pulse), on a session bus of their own, with their
# own runtime, home and config directories under DIR and one null sink
# (velto_null, float32 stereo at 44.1 kHz, the graph's clock rate) declared in
# a private config. No sound card is looked for; nothing of a user's own
# servers is touched.
#
#   pipewire_server.sh start DIR [OWNER_PID]
#       Starts the four processes, waits until the sink answers through the
#       PulseAudio protocol, and prints shell assignments for the caller to
#       eval:
#           PULSE_SERVER=unix:DIR/runtime/pulse/native  PULSE_COOKIE=...
#           PULSE_PID=<pipewire-pulse>  GRAPH_PID=<pipewire>
#           SESSION_PID=<wireplumber>  BUS_PID=<dbus-daemon>
#       With OWNER_PID, a watcher stops them all as soon as that process is
#       gone. They are stopped by id with pulse_server.sh stop, which also
#       records what the sink plays (pulse_server.sh capture), the sink's
#       name being the same.
set -euo pipefail

readonly kSinkName=velto_null
readonly kRate=44100
readonly kStartTimeoutSeconds=15
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=processes.bash
source "$here/processes.bash"

write_config() {
    local dir=$1
    mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/wireplumber/main.lua.d"
    # The graph runs at the sink's rate, so a stream in the sink's format
    # passes unchanged and a capture can be compared sample by sample.
    cat >"$dir/config/pipewire/pipewire.conf.d/velto-null-sink.conf" <<EOF
context.properties = {
    default.clock.rate = $kRate
    default.clock.allowed-rates = [ $kRate ]
    # Cycles of 93 ms: a test machine's load makes the default 23 ms ones
    # late, and each late cycle leaves a gap in the sink.
    default.clock.quantum = 4096
    default.clock.min-quantum = 4096
}
context.objects = [
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = $kSinkName
            node.description = "velto null sink"
            media.class = Audio/Sink
            audio.format = F32
            audio.rate = $kRate
            audio.channels = 2
            audio.position = [ FL FR ]
            priority.driver = 30000
            priority.session = 30000
        }
    }
]
EOF
    # No cards, cameras or video devices: the session manager only links
    # streams to the sink above.
    cat >"$dir/config/wireplumber/main.lua.d/90-velto-no-devices.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
}

# Starts COMMAND in the private environment with its log in DIR/NAME.log and
# prints its process id.
spawn() {
    local dir=$1 name=$2
    shift 2
    env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
        XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" \
        "$@" </dev/null >"$dir/$name.log" 2>&1 &
    echo "$!"
}

start_server() {
    local dir=$1 owner=${2:-}
    [ -d "$dir" ] || die "start: $dir is not a directory"
    dir=$(cd "$dir" && pwd)
    mkdir -p "$dir/runtime" "$dir/home" "$dir/state" "$dir/config"
    chmod 700 "$dir/runtime"
    write_config "$dir"
    local bus graph session pulse
    bus=$(spawn "$dir" bus dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus")
    local pids=("$bus")
    give_up() {
        "$here/pulse_server.sh" stop "${pids[@]}"
        tail -n 20 "$dir"/*.log >&2 2>/dev/null || true
        die "start: $*"
    }
    wait_for() {
        local what=$1 waited=0
        shift
        until "$@" >/dev/null 2>&1; do
            local pid
            for pid in "${pids[@]}"; do alive "$pid" || give_up "$what: a process ended"; done
            [ "$waited" -lt $((kStartTimeoutSeconds * 20)) ] || give_up "$what: timed out"
            sleep 0.05
            waited=$((waited + 1))
        done
    }
    wait_for "the bus" test -S "$dir/bus"
    graph=$(spawn "$dir" pipewire pipewire)
    pids+=("$graph")
    wait_for "the graph" test -S "$dir/runtime/pipewire-0"
    session=$(spawn "$dir" wireplumber wireplumber)
    pulse=$(spawn "$dir" pipewire-pulse pipewire-pulse)
    pids+=("$session" "$pulse")
    local server="unix:$dir/runtime/pulse/native"
    : >"$dir/home/cookie"
    # Answering is not enough: the session manager must have made the sink
    # the default, or streams would have nowhere to go.
    default_is_ours() {
        [ "$(PULSE_SERVER=$server PULSE_COOKIE=$dir/home/cookie pactl get-default-sink 2>/dev/null)" = "$kSinkName" ]
    }
    wait_for "the sink" default_is_ours
    if [ -n "$owner" ]; then
        (
            while alive "$owner" && alive "$graph"; do sleep 1; done
            "$here/pulse_server.sh" stop "$pulse" "$session" "$graph" "$bus"
        ) </dev/null >/dev/null 2>&1 &
    fi
    printf 'PULSE_SERVER=%q\nPULSE_COOKIE=%q\nPULSE_PID=%q\nGRAPH_PID=%q\nSESSION_PID=%q\nBUS_PID=%q\n' \
        "$server" "$dir/home/cookie" "$pulse" "$graph" "$session" "$bus"
}

case "${1:-}" in
    start) [ $# -ge 2 ] || die "usage: start DIR [OWNER_PID]"; start_server "$2" "${3:-}" ;;
    *) die "usage: pipewire_server.sh start DIR [OWNER_PID]" ;;
esac
