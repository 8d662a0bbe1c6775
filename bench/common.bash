# Sourced by the benchmark scripts in bench/ right after `set -euo pipefail`,
# with the script's own arguments still in place: an optional `--build DIR`
# first (default build/), then the script's own. Defines nothing that runs by
# itself beyond the set-up:
#   root, build, velto, compare, args        where the program and its helpers
#                                            are; the arguments after --build
#   work, harness, start_server              a temporary folder and the private
#                                            PulseAudio server (tests/e2e/common.bash)
#   soundfont                                the soundfont every MIDI player gets
# then the kinds of file the benchmarks know (one table: fixture makers and
# the peers to compare with), min / median / max statistics, the measuring
# of one run, and of one play on the server (captured from the sink's
# monitor, and for a song the figures of its capture).

bench_name=$(basename "$0")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
args=("$@")
build_arg=$root/build
if [ "${1:-}" = --build ]; then
    build_arg=${2:?"$bench_name: --build needs a folder"}
    args=("${@:3}")
fi
build=$(cd "$build_arg" && pwd)
velto=$build/velto
# shellcheck disable=SC2034 # used by the scripts that source this file
compare=$build/tests/output_compare
soundfont=${SOUNDFONT:-/usr/share/sounds/sf2/TimGM6mb.sf2}

# A temporary folder and the private server's helpers, cleaned up on exit.
here=$root/tests/e2e
# shellcheck source=../tests/e2e/common.bash
source "$here/common.bash"

# Exits with a reason unless every file given is an executable of the build.
require_built() {
    local tool
    for tool in "$@"; do
        [ -x "$tool" ] || { echo "$bench_name: $tool missing: build first (tools/build.sh)" >&2; exit 1; }
    done
}

# Exits with a reason unless every command given is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool missing: tools/setup.sh --bench" >&2; exit 1; }
    done
}

# ---- the kinds ---------------------------------------------------------------
# What bench/decode.sh and bench/live.sh know about each kind of file. Adding
# a kind is a row in each of the three tables and, for a new fixture, a case
# in make_fixture.
#
# The kind, the library only its files may load (checked against the banner
# and a WAV file; "-" for the kinds whose library libsndfile, which plays WAV,
# links too, and for none), and how its live plays are judged:
#   exact   every player plays the same samples: first sound is found by lining
#           the capture up with velto's own decode, lateness is wall time minus
#           the sound's length
#   song    each player synthesises its own sound: first and last audible
#           sample, the audible length and the dropouts inside it
kinds_table='
wav      -              exact
flac     -              exact
vorbis   -              exact
opus     -              exact
mp3      -              exact
voc      -              exact
midi     libfluidsynth  song
tracker  libopenmpt     song
adlib    libadplug      song
wavpack  libwavpack     exact
musepack libmpcdec      exact
speex    libspeex       exact
m4a      libavformat    exact
webm     libavformat    exact
wma      libavformat    exact
ac3      libavformat    song
chip     libgme         song
gamemidi libfluidsynth  song
sid      libsidplayfp   song
'
# The fixtures, made afresh each run by make_fixture: kind, use (decode or
# live), fixture, seconds of sound, and "alone" when the peers would do
# unequal work on it (velto's figures only).
fixtures_table='
wav      decode  wav          300
wav      live    wav          1
wav      live    wav          20
flac     decode  flac         60
flac     decode  flac_hires   30
flac     live    flac         1
flac     live    flac         20
vorbis   decode  vorbis       300
vorbis   live    vorbis       1
vorbis   live    vorbis       20
opus     decode  opus         300
opus     live    opus         1
opus     live    opus         20
mp3      decode  mp3_cbr      600
mp3      decode  mp3_vbr      600
mp3      decode  mp3_mpeg2    600
mp3      live    mp3_vbr      1
mp3      live    mp3_vbr      20
voc      decode  voc_s16      600
voc      decode  voc_u8       600
voc      decode  voc_rates    600  alone
voc      live    voc_stereo   1
voc      live    voc_stereo   20
midi     decode  midi16       20
midi     decode  midi4        20
midi     live    midi16       20
tracker  decode  mod4         20
tracker  decode  mod32        20
tracker  live    mod4         20
tracker  live    mod32        20
adlib    decode  dro          20
adlib    decode  cmf          20
adlib    live    dro          20
adlib    live    cmf          20
wavpack  decode  lossless.wv  300
wavpack  decode  hybrid.wv    300
wavpack  live    lossless.wv  1
wavpack  live    lossless.wv  20
musepack decode  musepack     300
musepack live    musepack     1
musepack live    musepack     20
speex    decode  speex        300
speex    live    speex        1
speex    live    speex        20
m4a      decode  m4a          300
m4a      live    m4a          1
m4a      live    m4a          20
webm     decode  webm         300
webm     live    webm         1
webm     live    webm         20
wma      decode  wma          300
wma      live    wma          1
wma      live    wma          20
ac3      decode  ac3_51       300
ac3      live    ac3_51       20
chip     decode  vgm_song     20
chip     decode  nsfe_tone    20   alone
chip     live    vgm_song     20
chip     live    vgz_song     20
gamemidi decode  mus20        20
gamemidi decode  xmi20        20
gamemidi live    mus20        20
gamemidi live    xmi20        20
sid      decode  sid_scale    180
sid      live    sid_scale    180
'
# The peers: kind, use, name, command. In the command FILE stands for the
# fixture, SOUNDFONT for $soundfont and TIMIDITY for a timidity configuration
# naming it. Decoders write to nothing, as velto does with VELTO_OUTPUT=null;
# players play on the private server, as velto does with VELTO_OUTPUT=pulse.
peers_table='
wav      decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
wav      decode  sox           sox FILE -n
wav      live    paplay        paplay FILE
wav      live    aplay         aplay -q -D pulse FILE
flac     decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
flac     decode  flac          flac -s -d -c FILE
flac     live    paplay        paplay FILE
vorbis   decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
vorbis   decode  oggdec        oggdec -Q -R -o /dev/null FILE
vorbis   live    paplay        paplay FILE
opus     decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
opus     decode  opusdec       opusdec --quiet --rate 48000 --float FILE /dev/null
opus     live    paplay        paplay FILE
mp3      decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
mp3      decode  mpg123        mpg123 -q -t FILE
mp3      live    paplay        paplay FILE
voc      decode  sox           sox FILE -n
voc      decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
voc      live    paplay        paplay FILE
midi     decode  fluidsynth    fluidsynth -q -n -i -r 44100 -T raw -F /dev/null SOUNDFONT FILE
midi     decode  timidity      timidity -q -c TIMIDITY -Or -o /dev/null FILE
midi     live    fluidsynth    fluidsynth -q -n -i -a pulseaudio SOUNDFONT FILE
midi     live    timidity      timidity -q -c TIMIDITY -Os FILE
tracker  decode  openmpt123    openmpt123 --batch -q --stdout FILE
tracker  live    openmpt123    openmpt123 --batch -q --driver pulseaudio FILE
adlib    decode  adplay-nuked  adplay -q -o -O disk -d /dev/null -e nuked -f 48000 --stereo --16bit FILE
adlib    decode  adplay        adplay -q -o -O disk -d /dev/null FILE
adlib    live    adplay-nuked  adplay -q -o -O alsa -e nuked -f 48000 --stereo --16bit FILE
adlib    live    adplay        adplay -q -o -O alsa FILE
wavpack  decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
wavpack  decode  wvunpack      wvunpack -q FILE -o -
wavpack  live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
wavpack  live    gst-play      gst-play-1.0 -q --no-interactive FILE
musepack decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
musepack decode  mpcdec        mpcdec FILE /dev/null
musepack live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
musepack live    gst-play      gst-play-1.0 -q --no-interactive FILE
speex    decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
speex    decode  speexdec      speexdec --quiet FILE /dev/null
speex    live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
speex    live    gst-play      gst-play-1.0 -q --no-interactive FILE
m4a      decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
m4a      live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
m4a      live    gst-play      gst-play-1.0 -q FILE
webm     decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
webm     live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
webm     live    gst-play      gst-play-1.0 -q FILE
wma      decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
wma      live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
wma      live    gst-play      gst-play-1.0 -q FILE
ac3      decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
ac3      live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
ac3      live    gst-play      gst-play-1.0 -q FILE
chip     decode  ffmpeg        ffmpeg -nostdin -v error -threads 1 -i FILE -f null -
chip     live    ffplay        ffplay -nodisp -autoexit -loglevel quiet FILE
chip     live    gst-play      gst-play-1.0 -q --no-interactive FILE
gamemidi decode  wildmidi      wildmidi -o /dev/null FILE
gamemidi live    wildmidi      wildmidi FILE
sid      decode  sidplayfp     sidplayfp -q -t3:00 -w/dev/null FILE
sid      live    sidplayfp     sidplayfp -q -t3:00 FILE
sid      live    gst-play      timeout 180 gst-play-1.0 -q --no-interactive FILE
'
all_kinds() { awk 'NF { print $1 }' <<<"$kinds_table"; }
kind_library() { awk -v k="$1" '$1 == k { print $2 }' <<<"$kinds_table"; }
kind_measure() { awk -v k="$1" '$1 == k { print $3 }' <<<"$kinds_table"; }
# "fixture seconds flag" lines of kind $1 for use $2.
kind_fixtures() { awk -v k="$1" -v u="$2" '$1 == k && $2 == u { print $3, $4, $5 }' <<<"$fixtures_table"; }
# The names of the peers of kind $1 for use $2, one a line.
kind_peers() { awk -v k="$1" -v u="$2" '$1 == k && $2 == u { print $3 }' <<<"$peers_table"; }
# The command of peer $3 of kind $1 for use $2, placeholders filled in for
# fixture $4 (one word a line, ready for mapfile).
peer_command() {
    awk -v k="$1" -v u="$2" -v p="$3" '$1 == k && $2 == u && $3 == p { for (i = 4; i <= NF; ++i) print $i }' \
        <<<"$peers_table" | sed -e "s|^FILE\$|$4|" -e "s|^SOUNDFONT\$|$soundfont|" -e "s|^TIMIDITY\$|$work/timidity.cfg|"
}

# Exits with a reason unless every kind given is in the table; with none,
# prints them all.
checked_kinds() {
    [ $# -gt 0 ] || { all_kinds; return; }
    local kind
    for kind in "$@"; do
        all_kinds | grep -qx "$kind" || { echo "$bench_name: unknown kind $kind ($(all_kinds | tr '\n' ' '))" >&2; exit 2; }
        echo "$kind"
    done
}

# Exits with a reason unless the peers of kinds "$@" for use `use` are
# installed, with what the fixtures are made with.
require_peers() {
    local use=$1 kind peer
    shift
    require_tools sox python3 /usr/bin/time flac oggenc opusenc lame wavpack mpcenc speexenc ffmpeg
    for kind in "$@"; do
        for peer in $(kind_peers "$kind" "$use"); do require_tools "$(peer_command "$kind" "$use" "$peer" x | head -n 1)"; done
    done
    if printf '%s\n' "$@" | grep -qx midi; then
        [ -f "$soundfont" ] || { echo "$bench_name: no soundfont at $soundfont" >&2; exit 1; }
        printf 'soundfont %s\n' "$soundfont" >"$work/timidity.cfg"
    fi
}

# Writes fixture $1 of $2 seconds to $3. The sampled kinds are made by sox
# and encoded by each format's own encoder: pink noise (as hard for a lossy
# codec as music), or with $4 = tone a loud two-tone chord whose first
# frames already sound, which live plays need to line a capture up with the
# file. The songs come from the build's make_fixture (tests/fixtures/songs.h).
make_fixture() {
    local name=$1 seconds=$2 out=$3 wav=$work/source.wav
    local noise=(synth "$seconds" pinknoise vol 0.3)
    [ "${4:-noise}" = noise ] || noise=(synth "$seconds" sine 440 sine 660 gain -6)
    case $name in
    flac_hires) sox -V1 -n -r 96000 -b 24 -c 2 "$wav" "${noise[@]}" ;;
    mp3_mpeg2) sox -V1 -n -r 22050 -b 16 -c 2 "$wav" "${noise[@]}" ;;
    speex) sox -V1 -n -r 16000 -b 16 -c 2 "$wav" "${noise[@]}" ;;
    wav | flac | vorbis | opus | mp3_* | *.wv | musepack | m4a | webm | wma) sox -V1 -n -r 44100 -b 16 -c 2 "$wav" "${noise[@]}" ;;
    ac3_51) sox -V1 -n -r 48000 -b 16 -c 6 "$wav" "${noise[@]}" ;;
    esac
    case $name in
    wav) mv "$wav" "$out" ;;
    # flac warns of the fact chunk sox writes with 24-bit samples.
    flac | flac_hires) flac -s -f -o "$out" "$wav" 2>/dev/null ;;
    vorbis) oggenc -Q -q 5 -o "$out" "$wav" ;;
    opus) opusenc --quiet "$wav" "$out" ;;
    mp3_cbr) lame --quiet -b 128 "$wav" "$out" ;;
    mp3_vbr) lame --quiet -V 2 "$wav" "$out" ;;
    mp3_mpeg2) lame --quiet -b 64 "$wav" "$out" ;;
    # Named .wv, as wvunpack takes only such names; the correction file
    # beside the hybrid one, where both look for it.
    lossless.wv) wavpack -q -y "$wav" -o "$out" ;;
    hybrid.wv) wavpack -q -y -b3 -c "$wav" -o "$out" ;;
    # mpcenc writes only to a name ending in .mpc.
    musepack) mpcenc --silent --overwrite "$wav" "$work/song.mpc" && mv "$work/song.mpc" "$out" ;;
    speex) speexenc --quiet --stereo "$wav" "$out" ;;
    m4a) ffmpeg -nostdin -v error -y -i "$wav" -c:a aac -f ipod "$out" ;;
    webm) ffmpeg -nostdin -v error -y -i "$wav" -c:a libopus -f webm "$out" ;;
    wma) ffmpeg -nostdin -v error -y -i "$wav" -c:a wmav2 -b:a 128k -f asf "$out" ;;
    ac3_51) ffmpeg -nostdin -v error -y -i "$wav" -c:a ac3 -f ac3 "$out" ;;
    voc_s16) sox -V1 -n -r 44100 -b 16 -e signed -c 1 -t voc "$out" "${noise[@]}" ;;
    voc_u8) sox -V1 -n -r 22050 -b 8 -e unsigned -c 1 -t voc "$out" "${noise[@]}" ;;
    voc_stereo) sox -V1 -n -r 44100 -b 16 -e signed -c 2 -t voc "$out" "${noise[@]}" ;;
    voc_rates)
        make_fixture voc_u8 "$seconds" "$work/rates_source.voc"
        python3 "$root/bench/kind_fixtures.py" voc_rates "$out" "$work/rates_source.voc"
        ;;
    midi16 | midi4 | mod4 | mod32 | dro | cmf | vgm_song | vgz_song | nsfe_tone) "$build/make_fixture" song "$name" "$out" ;;
    midi16 | midi4 | mod4 | mod32 | dro | cmf | mus20 | xmi20) "$build/make_fixture" song "$name" "$out" ;;
    # The tests' scale tune. A tune states no length: sidplayfp is held to
    # the 3 minutes velto gives one; gst-play never ends one, and is stopped.
    sid_scale) "$build/make_fixture" sid scale_pal "$out" ;;
    *) echo "$bench_name: no maker for fixture $name" >&2; exit 1 ;;
    esac
    rm -f "$wav"
}

# velto's command playing file $2 to output $1 (null, pulse, wav:PATH), with
# the same soundfont as the peers and no trace.
velto_command() {
    echo env -u VELTO_TRACE VELTO_OUTPUT="$1" VELTO_SOUNDFONT="$soundfont" "$velto" "$2"
}

# ---- statistics --------------------------------------------------------------

# "min median max" of the numbers on standard input; the median of an even
# count is the mean of the middle two.
stats() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%s %s %s\n", v[1], m, v[NR]}'; }
# The median of the numbers on standard input.
median() { stats | cut -d' ' -f2; }
# The median out of a "min median max" line given as $1.
median_of() { echo "$1" | cut -d' ' -f2; }
# The median of column $2 of file $1.
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }
# a / b to two decimals, "-" when b is 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
# a - b, signed, to one decimal.
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", a - b }'; }

now() { date +%s.%N; }
# Prints the wall seconds of each of `runs` runs of "$@", one per line.
time_runs() {
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        "$@" >/dev/null 2>&1
        end=$(now)
        awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
    done
}

# Runs "$@" once, its output discarded, and sets run_wall and run_cpu (user +
# system seconds) and run_peak_kib. bash's own `time` gives CPU to the
# millisecond (GNU time's %U and %S stop at 10 ms); GNU time gives the peak
# memory, on the last line of its file (a line about a non-zero exit status
# comes first).
measure_run() {
    local user system TIMEFORMAT="%3R %3U %3S"
    { time /usr/bin/time -f %M -o "$work/run.mem" "$@" >/dev/null 2>&1; } 2>"$work/run.time" </dev/null || true
    read -r run_wall user system < <(tail -n 1 "$work/run.time")
    run_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
    run_peak_kib=$(tail -n 1 "$work/run.mem")
}

# Whether "$@" loads the shared library named $1 ("yes" or "no").
loads_library() {
    local library=$1
    shift
    LD_DEBUG=files "$@" >/dev/null 2>"$work/ld.log" || true
    grep -q "file=$library" "$work/ld.log" && echo yes || echo no
}

# Prints a table of figures: one row per label of the array named $2, one
# column $1 wide per player (the rest of the arguments: NAME, whose runs are
# the lines of $work/NAME.runs, one figure a column in the labels' order),
# each cell min / median / max; then velto's median over each other player's,
# or for a label starting "late" or "first" (times that a constant recording
# latency shifts, even below zero) the difference in milliseconds.
figure_table() {
    local width=$1 labels_name="$2[@]"
    shift 2
    local labels=("${!labels_name}") players=("$@") line player row cell
    line=$(printf '%-22s' "")
    for player in "${players[@]}"; do line+=$(printf " %-${width}s" "$player"); done
    local widths=()
    for player in "${players[@]:1}"; do
        widths+=($((${#player} + 8)))
        line+=$(printf " %-$((${#player} + 8))s" "velto/$player")
    done
    echo "${line%"${line##*[! ]}"}"
    for row in "${!labels[@]}"; do
        line=$(printf '%-22s' "${labels[$row]}")
        for player in "${players[@]}"; do
            cell=$(awk -v c=$((row + 1)) '{ print $c }' "$work/$player.runs" | stats)
            line+=$(printf " %-${width}s" "${cell// / / }")
        done
        local ours theirs i=0
        ours=$(column_median "$work/velto.runs" $((row + 1)))
        for player in "${players[@]:1}"; do
            theirs=$(column_median "$work/$player.runs" $((row + 1)))
            case ${labels[$row]} in
            late* | first*) cell="$(difference "$ours" "$theirs") ms" ;;
            *) cell=$(ratio "$ours" "$theirs") ;;
            esac
            line+=$(printf " %-${widths[$i]}s" "$cell")
            i=$((i + 1))
        done
        echo "${line%"${line##*[! ]}"}"
    done
}

# ---- playing on the private server -------------------------------------------

# Runs "$@" once while capturing the sink's monitor at $1 Hz stereo into
# $work/capture.raw (its timing in capture.raw.elapsed, see pulse_server.sh);
# sets run_cpu and run_peak_kib as `measure_run` does.
play_captured() {
    local rate=$1
    shift
    export -f measure_run
    # shellcheck disable=SC2016 # expanded by the inner shell
    "$harness" capture "$work/capture.raw" "$rate" 2 bash -c \
        'work=$1; shift; measure_run "$@"; echo "$run_cpu $run_peak_kib" >"$work/played"' bash "$work" "$@" \
        >/dev/null 2>&1 </dev/null || true
    read -r run_cpu run_peak_kib <"$work/played"
}

# Reads capture $1 (float stereo at $2 Hz) and its .elapsed file; prints
# "first_sound_ms late_ms sounding_ms dropout_count dropout_ms" ("nan" for
# each when nothing sounded).
analyse_capture() {
    python3 - "$@" <<'PY'
import array, sys
path, rate = sys.argv[1], int(sys.argv[2])
per_ms = rate / 1000
info = dict(line.strip().split('=') for line in open(path + '.elapsed'))
samples = array.array('f')
samples.frombytes(open(path, 'rb').read())
frames = len(samples) // 2
start = int(info['START_BYTES']) // 8
end_of_command = start + int(info['ELAPSED_MS']) * per_ms
loud = lambda i, level: abs(samples[2 * i]) > level or abs(samples[2 * i + 1]) > level
first = next((i for i in range(start, frames) if loud(i, 1e-4)), None)
last = next((i for i in range(frames - 1, start, -1) if loud(i, 3.2e-5)), None)
if first is None or last is None:
    print(' '.join(['nan'] * 5))
    sys.exit()
count, total, run = 0, 0, 0
for i in range(first, last + 1):
    if samples[2 * i] == 0 and samples[2 * i + 1] == 0:
        run += 1
        continue
    if run >= rate // 100:
        count += 1
        total += run
    run = 0
print('%.1f %.1f %.1f %d %.1f' % ((first - start) / per_ms, (end_of_command - last) / per_ms,
                                  (last - first) / per_ms, count, total / per_ms))
PY
}

# One play of "$@", a song of $2 ms captured at $3 Hz; appends
# analyse_capture's figures and "cpu_per_audio_s peak_kib" to $work/$1.runs.
song_run() {
    local name=$1 ms=$2 rate=$3
    shift 3
    play_captured "$rate" "$@"
    echo "$(analyse_capture "$work/capture.raw" "$rate") $(awk -v c="$run_cpu" -v ms="$ms" \
        'BEGIN { printf "%.4f", c / (ms / 1000) }') $run_peak_kib" >>"$work/$name.runs"
}
