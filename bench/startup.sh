#!/usr/bin/env bash
# The paths that play nothing, the usage banner and the not-found message,
# against a minimal C program printing the same bytes with the same exit
# status: wall time (hyperfine, 300 runs after 20 to warm up) as min /
# median / max, peak memory (GNU time, median of 9 runs), and the ratios of
# the medians. They must stay as fast as a bare C program: the program links
# libc only and loads its modules when a file of their kind is opened.
#
#   bench/startup.sh [--build DIR]   (default: build/; needs hyperfine, cc,
#                                    GNU time: tools/setup.sh --bench)
set -euo pipefail

# shellcheck source=common.bash
source "$(dirname "$0")/common.bash"
require_built "$velto"
require_tools hyperfine cc /usr/bin/time

# A C program that writes exactly the bytes of file $1 and exits with
# status $2, built as $3.
make_printer() {
    local bytes_file=$1 status=$2 out=$3
    {
        echo '#include <unistd.h>'
        echo 'static const unsigned char text[] = {'
        od -An -v -tu1 "$bytes_file" | tr -s ' ' '\n' | grep -v '^$' | sed 's/$/,/' | tr -d '\n'
        echo '0};'
        echo "int main(void) { (void)!write(1, text, sizeof text - 1); return $status; }"
    } >"$out.c"
    cc -O2 -o "$out" "$out.c"
}

# The median peak resident size in KiB of 9 runs of "$@".
peak_kib() {
    for _ in 1 2 3 4 5 6 7 8 9; do
        measure_run "$@"
        echo "$run_peak_kib"
    done | median
}

# "min median max" wall milliseconds of command line $1 (run without a shell).
wall_ms() {
    hyperfine -N -i --warmup 20 --runs 300 --export-csv "$work/hf.csv" "$1" >/dev/null 2>&1
    # columns: command,mean,stddev,median,user,system,min,max (seconds)
    awk -F, 'NR == 2 { printf "%.3f %.3f %.3f\n", $7 * 1000, $4 * 1000, $8 * 1000 }' "$work/hf.csv"
}

# Rows for one path, label $1, exit status $2, the command after them.
report_text_path() {
    local label=$1 status=$2
    shift 2
    "$@" >"$work/text.bytes" 2>/dev/null || true
    make_printer "$work/text.bytes" "$status" "$work/printer"
    local v c vm cm
    v=$(wall_ms "$(printf '%q ' "$@")")
    c=$(wall_ms "$work/printer")
    vm=$(peak_kib "$@")
    cm=$(peak_kib "$work/printer")
    printf '%-22s %-26s %-26s %s\n' "$label wall (ms)" "${v// / / }" "${c// / / }" \
        "$(ratio "$(median_of "$v")" "$(median_of "$c")")"
    printf '%-22s %-26s %-26s %s\n' "$label memory (KiB)" "$vm" "$cm" "$(ratio "$vm" "$cm")"
}

echo "Text paths against a C program printing the same bytes: min / median / max (memory: median)"
printf '%-22s %-26s %-26s %s\n' "" velto "bare C" velto/C
report_text_path banner 2 "$velto"
report_text_path not-found 1 "$velto" "$work/no such file.wav"
echo "velto links: $(ldd "$velto" | awk '{ print $1 }' | tr '\n' ' ')"
