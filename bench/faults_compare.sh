#!/usr/bin/env bash
# Faults and hostile inputs, side by side: what velto does, and what paplay,
# aplay, sox's play and fluidsynth do with the same input on the same private
# PulseAudio server (tests/e2e/pulse_server.sh, one null sink). Prints a
# Markdown table: one row per fault or input, one column per program, each
# cell giving the exit status (with the signal that ended it), the time to
# end, the sound that reached the sink (from a capture of its monitor: the
# time from the first to the last non-zero sample, and the peak level), and
# what the program printed (the first line reporting a problem, else the
# first line; standard error first, then standard output).
#
#   bench/faults_compare.sh [BUILD_DIR]   (default: build; needs paplay,
#                      aplay, play, fluidsynth, parec, pactl, python3 and
#                      a General MIDI soundfont)
#
# Every run is bounded: a program still running after LIMIT seconds is
# stopped (TERM to its process group, KILL two seconds later) and shown as
# hanging; inputs that never end by nature (/dev/zero, a FIFO, a 5 GiB file)
# are watched for ENDLESS seconds only (velto discarding the whole 5 GiB file
# with VELTO_OUTPUT=null gets 4 x LIMIT). Environment: LIMIT (default 30),
# ENDLESS (default 10), SOUNDFONT (default: the system's TimGM6mb.sf2).
#
# How the programs are run (each in its own process group, as from an
# interactive shell, with standard input from /dev/null):
#   velto FILE                      default output (PulseAudio, else ALSA)
#   paplay FILE
#   aplay -q FILE                   ALSA's default device, which leads to the
#                                   server while one answers
#   play -q FILE                    sox's default driver (PulseAudio with
#                                   libsox-fmt-pulse installed, else ALSA's
#                                   default device)
#   fluidsynth -a pulseaudio -n -i -q SOUNDFONT FILE
# In the rows that disturb a playing program, fluidsynth plays a 20 s MIDI
# note and the others a 20 s WAV tone.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
velto=$build/velto
make_tone=$build/tests/output_make_tone
make_voc=$build/make_voc_sample
make_fixture=$build/make_fixture
harness=$root/tests/e2e/pulse_server.sh
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}
limit=${LIMIT:-30}
endless=${ENDLESS:-10}
readonly tools=(velto paplay aplay play fluidsynth)

for tool in "$velto" "$make_tone" "$make_voc" "$make_fixture"; do
    [ -x "$tool" ] || { echo "faults_compare.sh: $tool missing: build first (tools/build.sh)" >&2; exit 1; }
done
for tool in paplay aplay play fluidsynth parec pactl python3 truncate; do
    command -v "$tool" >/dev/null || { echo "faults_compare.sh: $tool missing" >&2; exit 1; }
done
[ -r "$soundfont" ] || { echo "faults_compare.sh: $soundfont missing (fluid-soundfont-gm / timgm6mb-soundfont)" >&2; exit 1; }

work=$(mktemp -d)
pids=()        # servers and recorders still running: stopped by their ids on exit
groups=()      # process groups of the player and watchdog still running
cleanup() {
    local id
    for id in "${groups[@]}"; do kill -KILL -- "-$id" 2>/dev/null; done
    # A stopped server does not act on TERM until it runs again.
    for id in "${pids[@]}"; do kill -CONT "$id" 2>/dev/null; done
    "$harness" stop "${pids[@]}" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Players keep their own settings and caches here, not in the user's home.
mkdir -p "$work/home/runtime" && chmod 700 "$work/home/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/home/runtime
unset VELTO_OUTPUT VELTO_TRACE VELTO_SOUNDFONT AUDIODRIVER AUDIODEV

log() { echo "faults_compare.sh: $*" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Drops ended processes from the lists the clean-up goes through.
forget() {
    local gone=$1 kept=() id
    for id in "${pids[@]}"; do [ "$id" = "$gone" ] || kept+=("$id"); done
    pids=("${kept[@]}")
    kept=()
    for id in "${groups[@]}"; do [ "$id" = "$gone" ] || kept+=("$id"); done
    groups=("${kept[@]}")
}

# True while the process runs (a zombie counts as gone).
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# Starts a server in its own folder and makes it the current one
# (PULSE_SERVER, PULSE_COOKIE, PULSE_PID).
server_count=0
start_server() {
    server_count=$((server_count + 1))
    local dir=$work/server$server_count
    mkdir -p "$dir"
    eval "$("$harness" start "$dir" $$)" || { log "cannot start a server"; exit 1; }
    export PULSE_SERVER PULSE_COOKIE
    pids+=("$PULSE_PID")
}

# The number of streams playing on the current server; "?" when it does not
# answer (stopped) within two seconds.
streams() {
    local list
    list=$(timeout 2 pactl list short sink-inputs 2>/dev/null) || { echo "?"; return; }
    grep -c . <<<"$list"
}

# Waits until no stream plays, so that one cell's stream is not taken for
# the next one's.
wait_no_streams() {
    local waited=0
    while [ "$(streams)" != 0 ] && [ "$waited" -lt 200 ]; do
        sleep 0.02
        waited=$((waited + 1))
    done
}

# --- fixtures ---------------------------------------------------------------

fx=$work/fixtures
mkdir -p "$fx"
"$make_tone" "$fx/tone20.wav" 44100 2 20000 || exit 1
"$make_tone" "$fx/tone4.wav" 44100 2 4000 || exit 1
"$make_voc" "$fx/rates.voc" >/dev/null || exit 1
# Each shows one fault (tests/fixtures/hostile.cpp says which).
for fixture in wav:random wav:empty wav:past_end wav:zero_rate wav:zero_channels wav:many_channels wav:cut_header \
    wav:rf64 voc:adpcm midi:long; do
    kind=${fixture%%:*} name=${fixture#*:}
    "$make_fixture" "$kind" "$name" "$fx/$name.${kind/midi/mid}" || exit 1
done
cp "$root/samples/chime.mid" "$fx/midi_named.wav"
cp "$root/samples/chime.mid" "$fx/chime.mid"
mkdir "$fx/folder.wav"
mkfifo "$fx/fifo.wav"

# "no sound", or "sound S s at P dBFS": the time from the first to the last
# non-zero sample in a capture of the sink's monitor (float32le stereo at
# 44.1 kHz), and the peak level between them.
sound_span() {
    python3 - "$1" <<'PY'
import array, math, sys
data = open(sys.argv[1], "rb").read()
frame = 8
first = (len(data) - len(data.lstrip(b"\0"))) // 4 * 4
last = len(data.rstrip(b"\0")) - 1
if last < first:
    print("no sound")
else:
    samples = array.array("f", data[first:(last // 4 + 1) * 4])
    peak = max(abs(value) for value in samples)
    level = f"{20 * math.log10(peak):.0f}" if peak > 0 else "-inf"
    print(f"sound {(last // frame - first // frame + 1) / 44100:.2f} s at {level} dBFS")
PY
}

# --- one run ----------------------------------------------------------------

# The command line of TOOL playing FILE, into the array `command`.
command_for() {
    local tool=$1 file=$2
    case "$tool" in
        velto) command=("$velto" "$file") ;;
        paplay) command=(paplay "$file") ;;
        aplay) command=(aplay -q "$file") ;;
        play) command=(play -q "$file") ;;
        fluidsynth) command=(fluidsynth -a pulseaudio -n -i -q "$soundfont" "$file") ;;
    esac
}

# What the program printed, shortened and safe in a table cell: from
# standard error (else standard output) the first line that reports a
# problem, else the first line.
printed() {
    local line="" from stream
    for from in err out; do
        [ "$from" = err ] && stream=$work/stderr || stream=$work/stdout
        line=$(tr -d '\r' <"$stream" | grep -m1 -i -E 'error|fail|warn|cannot|can.t|not ')
        [ -n "$line" ] || line=$(tr -d '\r' <"$stream" | grep -m1 -v '^[[:space:]]*$')
        [ -z "$line" ] || break
    done
    [ -n "$line" ] || { echo "prints nothing"; return; }
    line=${line//$work\/fixtures\//}
    line=${line//$work/TMP}
    line=${line//|/\\|}
    line=${line//\`/\'}
    [ "${#line}" -le 70 ] || line="${line:0:67}..."
    echo "$from: \`$line\`"
}

# Runs TOOL on FILE once and sets `cell` to its summary.
#   run TOOL FILE BOUND EVENT [ENV=VALUE...]
# BOUND: seconds before the run is stopped. EVENT: what to do once the
# program's stream plays (none, kill-server, stop-server, INT, TERM,
# truncate:PATH); time is then counted from the event. ENV: settings for the
# program only.
run() {
    local tool=$1 file=$2 bound=$3 event=$4
    shift 4
    local -a command
    command_for "$tool" "$file"
    rm -f "$work/stopped" "$work/streams_at_stop"

    # Record the sink's monitor meanwhile (not when the program is given no
    # server or no sound output: nothing of it can reach this one).
    local recorder="" capture=$work/capture.raw
    : >"$capture"
    if [[ "$*" != *PULSE_SERVER=* && "$*" != *VELTO_OUTPUT=null* ]]; then
        parec --device=velto_null.monitor --raw --format=float32le --rate=44100 --channels=2 \
            --latency-msec=10 >"$capture" 2>/dev/null </dev/null &
        recorder=$!
        pids+=("$recorder")
        local waited=0
        while [ ! -s "$capture" ] && [ "$waited" -lt 200 ] && alive "$recorder"; do
            sleep 0.01
            waited=$((waited + 1))
        done
    fi

    # Job control gives the program its own process group; env resets the
    # interrupt signals, which this script inherits ignored when it was
    # itself started in the background (and bash cannot reset): the program
    # starts as from an interactive shell.
    local start
    start=$(now_ms)
    set -m
    env --default-signal=INT,QUIT "$@" "${command[@]}" >"$work/stdout" 2>"$work/stderr" </dev/null &
    local player=$!
    # The watchdog notes how many streams played when it had to act.
    (
        sleep "$bound"
        streams >"$work/streams_at_stop"
        touch "$work/stopped"
        kill -TERM -- "-$player" 2>/dev/null
        sleep 2
        kill -KILL -- "-$player" 2>/dev/null
    ) >/dev/null 2>&1 &
    local watchdog=$!
    set +m
    groups+=("$player" "$watchdog")

    local note=""
    if [ "$event" != none ]; then
        # Act once the program's stream plays (half a second into it).
        local deadline=$(($(now_ms) + 10000))
        while alive "$player" && [ "$(streams)" = 0 ] && [ "$(now_ms)" -lt "$deadline" ]; do
            sleep 0.02
        done
        if ! alive "$player"; then
            note="ended before playing"
        elif [ "$(streams)" = 0 ]; then
            note="no stream after 10 s"
        else
            sleep 0.5
            start=$(now_ms)
            case "$event" in
                kill-server) kill -KILL "$PULSE_PID" ;;
                stop-server) kill -STOP "$PULSE_PID" ;;
                INT | TERM) kill "-$event" "$player" ;;
                truncate:*)
                    # To 10000 bytes, or half of a file smaller than that.
                    local path=${event#truncate:} size
                    size=$(stat -c %s "$path")
                    [ "$size" -gt 20000 ] && size=10000 || size=$((size / 2))
                    truncate -s "$size" "$path"
                    ;;
            esac
        fi
    fi

    local status=0
    wait "$player" 2>/dev/null || status=$?
    local elapsed=$(($(now_ms) - start))
    local left=""
    if [ "$event" = INT ] || [ "$event" = TERM ]; then
        sleep 0.2
        left=$(streams)
    fi
    kill -KILL -- "-$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
    # The player's group may outlive it (a child of its own): end it too.
    kill -KILL -- "-$player" 2>/dev/null
    forget "$player"
    forget "$watchdog"
    [ "$event" = stop-server ] && kill -CONT "$PULSE_PID" 2>/dev/null

    local sound="-"
    if [ -n "$recorder" ]; then
        sleep 0.3  # the sink's and the recorder's latency: let the tail arrive
        "$harness" stop "$recorder" 2>/dev/null
        forget "$recorder"
        sound=$(sound_span "$capture")
    fi

    local how
    local seconds
    seconds=$(awk -v ms="$elapsed" 'BEGIN { printf "%.2f", ms / 1000 }')
    if [ -e "$work/stopped" ]; then
        local playing="no stream"
        case "$(cat "$work/streams_at_stop" 2>/dev/null)" in
            "?") playing="server not answering" ;;
            0 | "") ;;
            *) playing="stream open" ;;
        esac
        if [ "$bound" = "$endless" ]; then
            how="**still running at ${bound} s** (killed; $playing)"
        else
            how="**hangs** (killed after ${bound} s; $playing)"
        fi
    else
        how="exit $status"
        [ "$status" -gt 128 ] && [ "$status" -le 192 ] && how="exit $status (SIG$(kill -l $((status - 128))))"
        how="$how, ${seconds} s"
    fi
    cell="$how"
    [ -n "$note" ] && cell="$cell, $note"
    [ "$sound" != "-" ] && cell="$cell, $sound"
    case "$left" in
        "") ;;
        0) cell="$cell, no stream left" ;;
        *) cell="$cell, **stream left** ($left)" ;;
    esac
    cell="$cell, $(printed)"
}

# --- the table ----------------------------------------------------------------

rows=()
row() {
    local line="| $1 |"
    shift
    local c
    for c in "$@"; do line="$line $c |"; done
    rows+=("$line")
}

# The file a tool plays in the rows that disturb playback.
long_input() { [ "$1" = fluidsynth ] && echo "$fx/long.mid" || echo "$fx/tone20.wav"; }

# Each tool on a server of its own, which the event kills or stops.
server_fault() {
    local label=$1 event=$2 tool cells=()
    for tool in "${tools[@]}"; do
        log "$label: $tool"
        start_server
        run "$tool" "$(long_input "$tool")" "$limit" "$event"
        cells+=("$cell")
        kill -CONT "$PULSE_PID" 2>/dev/null
        "$harness" stop "$PULSE_PID"
        forget "$PULSE_PID"
    done
    row "$label" "${cells[@]}"
}

server_fault "server killed (SIGKILL) 0.5 s into playing; time from the kill" kill-server
server_fault "server stopped (SIGSTOP) 0.5 s into playing; time from the stop" stop-server

start_server  # shared by all the rows below

cells=()
for tool in "${tools[@]}"; do
    log "no server: $tool"
    run "$tool" "$(long_input "$tool")" "$limit" none PULSE_SERVER="unix:$work/no-such-socket"
    cells+=("$cell")
done
row "no server (PULSE_SERVER names a missing socket; aplay and play fall to ALSA's default)" "${cells[@]}"

for signal in INT TERM; do
    cells=()
    for tool in "${tools[@]}"; do
        log "SIG$signal: $tool"
        wait_no_streams
        run "$tool" "$(long_input "$tool")" "$limit" "$signal"
        cells+=("$cell")
    done
    label="SIG$signal 0.5 s into playing; time from the signal"
    [ "$signal" = INT ] && label="Ctrl+C (SIGINT to the job) 0.5 s into playing; time from the signal"
    row "$label" "${cells[@]}"
done

cells=()
for tool in "${tools[@]}"; do
    log "truncated while playing: $tool"
    wait_no_streams
    if [ "$tool" = fluidsynth ]; then
        cp "$fx/long.mid" "$work/playing.mid" && playing=$work/playing.mid
    else
        cp "$fx/tone4.wav" "$work/playing.wav" && playing=$work/playing.wav
    fi
    run "$tool" "$playing" "$limit" "truncate:$playing"
    cells+=("$cell")
done
row "file cut to 10000 bytes 0.5 s into playing (4 s WAV; the MIDI file to half); time from the cut" "${cells[@]}"

# One input for every tool: input LABEL FILE BOUND [ENV=VALUE...]
input() {
    local label=$1 file=$2 bound=$3 tool cells=()
    shift 3
    for tool in "${tools[@]}"; do
        log "$label: $tool"
        wait_no_streams
        run "$tool" "$file" "$bound" none "$@"
        cells+=("$cell")
    done
    row "$label" "${cells[@]}"
}

input "random bytes named .wav (64 KiB)" "$fx/random.wav" "$limit"
input "empty file named .wav" "$fx/empty.wav" "$limit"
input "/dev/zero as the file" /dev/zero "$endless"
input "/dev/urandom as the file" /dev/urandom "$endless"
input "a directory named .wav" "$fx/folder.wav" "$limit"
input "a FIFO named .wav, no writer" "$fx/fifo.wav" "$endless"
input "a MIDI file named .wav" "$fx/midi_named.wav" "$limit"
input "WAV whose data chunk claims ~2 GiB, 1 s present" "$fx/past_end.wav" "$limit"
input "WAV claiming 0 Hz" "$fx/zero_rate.wav" "$limit"
input "WAV claiming 0 channels" "$fx/zero_channels.wav" "$limit"
input "WAV claiming 65535 channels (8-bit, 8 frames)" "$fx/many_channels.wav" "$limit"
input "WAV cut inside its header (first 30 bytes)" "$fx/cut_header.wav" "$limit"
input "RF64 WAV of 5 GiB (sparse: 2 s of tone, then silence)" "$fx/rf64.wav" "$endless"

log "RF64 to the end: velto"
run velto "$fx/rf64.wav" "$((limit * 4))" none VELTO_OUTPUT=null
row "the same RF64 WAV played to its end, VELTO_OUTPUT=null (discard as fast as possible)" \
    "$cell" n/a n/a n/a n/a

input "VOC with a rate change (22050 Hz 16-bit, then 10000 Hz 8-bit)" "$fx/rates.voc" "$limit"
input "VOC whose sound block is 4-bit ADPCM" "$fx/adpcm.voc" "$limit"
input "MIDI file (samples/chime.mid)" "$fx/chime.mid" "$limit"

echo "| fault or input | velto | paplay | aplay | play | fluidsynth |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
