#!/usr/bin/env bash
# Plays each bundled sample under valgrind into the file output: no invalid
# access anywhere, and no memory the layer loses (one-time allocations that
# libraries keep for the process's life are listed in third_party.supp).
#
#   valgrind_plays.sh VELTO SOUNDFONT SAMPLE...
set -euo pipefail
velto=$1 soundfont=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for sample in "$@"; do
    result=0
    VELTO_OUTPUT="wav:$work/out.wav" VELTO_SOUNDFONT="$soundfont" \
        valgrind -q --error-exitcode=9 --leak-check=full --show-leak-kinds=definite \
        --errors-for-leak-kinds=definite --suppressions="$here/third_party.supp" \
        "$velto" "$sample" >"$work/log" 2>&1 </dev/null || result=$?
    if [ "$result" != 2 ] || [ ! -s "$work/out.wav" ]; then
        echo "FAILED: $(basename "$sample"): status $result"
        cat "$work/log"
        status=1
    else
        echo "$(basename "$sample"): clean"
    fi
    rm -f "$work/out.wav"
done
exit $status
