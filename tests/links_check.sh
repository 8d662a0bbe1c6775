#!/usr/bin/env bash
# What the program and the output modules link. The program links the C
# library only, so that the banner and the not-found message cost no more
# than a bare C program's; the pulse module does not link the rate
# converter's library, which only a stream that needs a conversion loads.
#   links_check.sh VELTO PULSE_MODULE [sanitized]
set -euo pipefail
velto=$1 pulse=$2
[ "${3:-}" = sanitized ] && exit 77  # the sanitizers' runtimes are linked in
needed() { objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }' | sort | tr '\n' ' '; }
status=0
# The dynamic loader comes with the C library.
program=$(needed "$velto" | sed 's/ld-linux[^ ]* //')
if [ "$program" != "libc.so.6 " ]; then
    echo "velto links: $program(only the C library wanted)"
    status=1
fi
if needed "$pulse" | grep -q soxr; then
    echo "velto-pulse.so links libsoxr: $(needed "$pulse")"
    status=1
fi
exit $status
