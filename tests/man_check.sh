#!/bin/sh
# The man page gives groff no warning, neither checked on its own nor laid
# out for a terminal 60 to 120 columns wide (where lines that cannot be
# adjusted show up).
#
#   man_check.sh PAGE
set -eu
page=$1
warnings=$(groff -ww -man -z "$page" 2>&1)
for width in 60 80 120; do
    more=$(groff -ww -man -Tutf8 -rLL="${width}n" "$page" 2>&1 >/dev/null)
    [ -z "$more" ] || warnings="$warnings
at $width columns: $more"
done
if [ -n "$warnings" ]; then
    echo "$warnings"
    exit 1
fi
