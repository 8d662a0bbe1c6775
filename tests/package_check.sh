#!/usr/bin/env bash
# Installs the Debian package as a user would (apt-get install ./velto_*.deb),
# plays every bundled sample through the installed /usr/bin/velto into WAV
# files and checks them against the build tree's own rendering, sample for
# sample; then purges the package and checks that none of its files is left.
# Needs root (or sudo); run by tools/test.sh on CI machines.
#
#   tests/package_check.sh DEB BUILD_DIR
#
# A velto package already installed is left alone: the check is skipped.
set -euo pipefail

deb=$(realpath "$1") build=$(realpath "$2")
cd "$(dirname "$0")/.."
samples=$PWD/samples
readonly kPackage=velto kProgram=/usr/bin/velto

failed() {
    echo "FAILED: $*" >&2
    exit 1
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if dpkg-query -W -f='${Status}' "$kPackage" 2>/dev/null | grep -q "ok installed"; then
    echo "package check skipped: a $kPackage package is installed on this machine already"
    exit 0
fi

work=$(mktemp -d)
chmod 755 "$work"
installed=0
cleanup() {
    [ "$installed" = 0 ] || $sudo apt-get purge -y -qq "$kPackage" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; failed "apt-get install"; }
installed=1
dpkg-query -L "$kPackage" >"$work/files"
for path in "$kProgram" /usr/share/man/man1/velto.1.gz /usr/share/doc/velto/copyright /usr/share/doc/velto/changelog.gz; do
    [ -e "$path" ] || failed "$path is not installed"
done
modules=$(grep -c '/velto/velto-[^/]*\.so$' "$work/files" || true)
[ "$modules" -eq "$(find "$build" -maxdepth 1 -name 'velto-*.so' | wc -l)" ] ||
    failed "$modules modules installed, the build has $(find "$build" -maxdepth 1 -name 'velto-*.so' | wc -l)"

# The installed program, from a clean environment in another folder, and the
# build tree's, write the same samples.
render() {
    local program=$1 sample=$2 out=$3 status=0
    (cd / && env -i PATH=/usr/bin:/bin HOME="$work" VELTO_OUTPUT="wav:$out" "$program" "$sample" \
        >"$work/stdout" 2>"$work/stderr" </dev/null) || status=$?
    [ "$status" = 2 ] || failed "$program $sample: exit status $status; $(cat "$work/stderr")"
    [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || failed "$program $sample printed something"
}
for sample in "$samples"/*; do
    name=$(basename "$sample")
    render "$kProgram" "$sample" "$work/installed-$name.wav"
    render "$build/velto" "$sample" "$work/built-$name.wav"
    [ "$(stat -c %s "$work/installed-$name.wav")" -gt 1000 ] || failed "$name: the installed program wrote no sound"
    cmp -s "$work/installed-$name.wav" "$work/built-$name.wav" ||
        failed "$name: the installed program's samples differ from the build tree's"
    echo "$name: the installed velto plays the same samples as the build tree's"
done

$sudo apt-get purge -y -qq "$kPackage" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; failed "apt-get purge"; }
installed=0
! dpkg-query -W -f='${Status}' "$kPackage" 2>/dev/null | grep -q "installed" || failed "dpkg still lists $kPackage"
left=0
while read -r path; do
    [ "$path" != /. ] || continue
    # Folders the system shares (/usr/bin, ...) stay; anything of ours goes.
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */velto ]]; }; then
        echo "left behind: $path" >&2
        left=1
    fi
done <"$work/files"
[ "$left" = 0 ] || failed "purging left files behind"
echo "installed, played and purged $(grep -vc '/$' "$work/files") paths cleanly"
