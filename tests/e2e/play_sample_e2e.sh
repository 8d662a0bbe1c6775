#!/usr/bin/env bash
# tools/play-sample.sh with no sound server and no sound card: it must say
# so in one line, play the chime through a private server while recording
# it, and name a recording that holds the chime, sample for sample.
#
#   play_sample_e2e.sh VELTO COMPARE SOURCE_TREE
#
# The script runs from a copy of the tree's layout whose set-up and build
# steps do nothing and whose build/velto is the program under test, so that
# the test neither installs packages nor rebuilds another folder.
set -euo pipefail

velto=$1 compare=$2 source_tree=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.bash
source "$here/common.bash"

if aplay -l 2>/dev/null | grep -q '^card '; then
    echo "this machine has a sound card: the no-output road cannot be taken"
    exit 77
fi

tree=$work/tree
mkdir -p "$tree/tools" "$tree/build" "$tree/tests/e2e" "$work/runtime" "$work/home" "$work/tmp"
cp "$source_tree/tools/play-sample.sh" "$tree/tools/"
printf '#!/bin/sh\nexit 0\n' >"$tree/tools/setup.sh"
cp "$tree/tools/setup.sh" "$tree/tools/build.sh"
chmod +x "$tree/tools/"*.sh
ln -s "$velto" "$tree/build/velto"
ln -s "$source_tree/tests/e2e/pulse_server.sh" "$tree/tests/e2e/pulse_server.sh"
ln -s "$source_tree/samples" "$tree/samples"

# Away from any server: a socket nobody listens on, a fresh runtime folder.
# The script's temporary folder (its private server's too) lies in $work.
status=0
env -u VELTO_TRACE -u PULSE_COOKIE -u VELTO_SOUNDFONT PULSE_SERVER="unix:$work/no-such-socket" \
    XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" TMPDIR="$work/tmp" VELTO_OUTPUT=auto \
    "$tree/tools/play-sample.sh" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
cat "$work/stdout"
[ "$status" = 2 ] || failed "exit status $status, expected velto's 2; stderr: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || failed "standard error not empty: $(cat "$work/stderr")"
[ "$(wc -l <"$work/stdout")" = 2 ] || failed "expected two lines"
grep -qx 'No sound server or sound card answered: .*' <(sed -n 1p "$work/stdout") || failed "no word on the missing output"
line=$(sed -n 2p "$work/stdout")
[[ "$line" =~ ^Recorded\ what\ velto\ played:\ (build/recorded-chime\.wav),\ ([0-9.]+)\ s\ long,\ peak\ (-?[0-9.]+)\ dBFS\.$ ]] ||
    failed "unexpected last line: $line"
recording=$tree/${BASH_REMATCH[1]} seconds=${BASH_REMATCH[2]} peak=${BASH_REMATCH[3]}
[ -s "$recording" ] || failed "no recording at $recording"

# The recording holds the chime to its last frame, and the figures fit it:
# 1.5 s of chime plus 50 ms either side, peaking where the file peaks.
sox "$recording" -t raw -e floating-point -b 32 "$work/recording.raw"
"$compare" "$source_tree/samples/chime.wav" "$work/recording.raw" 1e-6 || failed "the recording is not the chime"
awk -v s="$seconds" 'BEGIN { exit !(s >= 1.55 && s <= 1.65) }' || failed "length $seconds s"
expected_peak=$(sox "$source_tree/samples/chime.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
[ "$peak" = "$expected_peak" ] || failed "peak $peak dBFS, the chime's is $expected_peak dBFS"
# The server's watcher notices within a second that the server is gone.
for _ in $(seq 30); do pgrep -f "$work/tmp" >/dev/null || break; sleep 0.1; done
! pgrep -f "$work/tmp" >/dev/null || failed "a process of the run is left: $(pgrep -af "$work/tmp")"
[ -z "$(ls -A "$work/tmp")" ] || failed "the script left files: $(ls -A "$work/tmp")"
