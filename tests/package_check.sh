#!/usr/bin/env bash
# Installs the Debian packages as a user would (apt-get install ./*.deb) and
# checks each: velto alone first, without what it recommends, as a server
# would have it: its Depends pull in no SDL2, JACK or X11 extension; every bundled
# sample of the kinds it plays, played through the installed /usr/bin/velto
# into WAV files, matches the build tree's own rendering sample for sample;
# a MIDI file and an M4A are refused, the trace naming the package
# (velto-midi, velto-ffmpeg). Then each
# package with a module of its own is installed and its kind plays the same.
# Last, each package is purged, checking that none of its files is left.
# Needs root (or sudo); run by tools/test.sh on CI machines.
#
#   tests/package_check.sh BUILD_DIR
#
# The packages are BUILD_DIR's velto*.deb of the build's version (written
# by tools/package.sh). A velto package already installed is left alone: the
# check is skipped.
set -euo pipefail

build=$(realpath "$1")
cd "$(dirname "$0")/.."
samples=$PWD/samples
readonly kProgram=/usr/bin/velto
version=$(sed -n 's/^project(velto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb() { echo "$build/${1}_${version}_$arch.deb"; }
# The packages of modules split off from velto, and which modules each ships
# (as the build wrote them).
split_packages=()
for list in "$build"/packages/*.modules; do
    name=$(basename "$list" .modules)
    [ "$name" = velto ] || split_packages+=("$name")
done

failed() {
    echo "FAILED: $*" >&2
    exit 1
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
for package in velto "${split_packages[@]}"; do
    [ -f "$(deb "$package")" ] || failed "$(deb "$package") is missing: run tools/package.sh $build"
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        echo "package check skipped: a $package package is installed on this machine already"
        exit 0
    fi
done

work=$(mktemp -d)
chmod 755 "$work"
installed=()
cleanup() {
    [ ${#installed[@]} = 0 ] || $sudo apt-get purge -y -qq "${installed[@]}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

install_package() {
    local package=$1
    $sudo apt-get install -y -qq --no-install-recommends "$(deb "$package")" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; failed "apt-get install $package"; }
    installed+=("$package")
    dpkg-query -L "$package" >"$work/files-$package"
}

# Purges a package and checks that none of its files is left.
purge_package() {
    local package=$1 left=0 path
    $sudo apt-get purge -y -qq "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; failed "apt-get purge $package"; }
    local kept=() name
    for name in "${installed[@]}"; do [ "$name" = "$package" ] || kept+=("$name"); done
    installed=("${kept[@]}")
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = not-installed ] || failed "dpkg still lists $package as $state"
    while read -r path; do
        [ "$path" != /. ] || continue
        # Folders the system shares (/usr/bin, ...) stay, and so do those
        # another package still installed owns too (the module folder);
        # anything else of ours goes.
        if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */velto* ]]; } &&
            ! dpkg-query -S "$path" >/dev/null 2>&1; then
            echo "left behind: $path" >&2
            left=1
        fi
    done <"$work/files-$package"
    [ "$left" = 0 ] || failed "purging $package left files behind"
    echo "$package: purged $(grep -vc '/$' "$work/files-$package") paths cleanly"
}

# Runs a program from a clean environment in another folder, writing to a
# WAV file; the status and what it printed are left in $work.
run_clean() {
    local program=$1 sample=$2 out=$3
    shift 3
    status=0
    (cd / && env -i PATH=/usr/bin:/bin HOME="$work" VELTO_OUTPUT="wav:$out" "$@" "$program" "$sample" \
        >"$work/stdout" 2>"$work/stderr" </dev/null) || status=$?
}

render() {
    run_clean "$@"
    [ "$status" = 2 ] || failed "$1 $2: exit status $status; $(cat "$work/stderr")"
    [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || failed "$1 $2 printed something"
}

# The installed program and the build tree's write the same samples.
check_plays() {
    local sample=$1 name
    name=$(basename "$sample")
    render "$kProgram" "$sample" "$work/installed-$name.wav"
    render "$build/velto" "$sample" "$work/built-$name.wav"
    [ "$(stat -c %s "$work/installed-$name.wav")" -gt 1000 ] || failed "$name: the installed program wrote no sound"
    cmp -s "$work/installed-$name.wav" "$work/built-$name.wav" ||
        failed "$name: the installed program's samples differ from the build tree's"
    echo "$name: the installed velto plays the same samples as the build tree's"
}

# A file of a kind whose package is missing is refused quietly; the trace
# names the package to install.
check_refused() {
    local sample=$1 package=$2
    run_clean "$kProgram" "$sample" "$work/refused.wav" VELTO_TRACE=1
    [ "$status" = 2 ] || failed "$sample without $package: exit status $status"
    [ ! -s "$work/stdout" ] || failed "$sample without $package printed on standard output"
    grep -q "^velto: result: .*the package $package\$" "$work/stderr" ||
        failed "$sample without $package: the trace does not name the package: $(cat "$work/stderr")"
    echo "$(basename "$sample"): refused without $package, the trace naming it"
}

# What installing velto without its recommendations would bring in.
dependency_closure() {
    local depends
    depends=$(dpkg-deb -f "$(deb "$1")" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g')
    # shellcheck disable=SC2086
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances $depends | grep -v '^ ' | sort -u
}

# libpulse0 itself needs the core X11 client library (libx11-6, libxcb1);
# what FluidSynth brings on top (SDL2, JACK, Wayland, the X11 extensions,
# the X keyboard data) must stay out.
heavy=$(dependency_closure velto |
    grep -E '^(libfluidsynth|libsdl2-|libjack|libwayland-|libx(ext|i|randr|cursor|fixes|render|ss|kbcommon)[0-9]|x11-common|xkb-data)' || true)
[ -z "$heavy" ] || failed "velto without its recommendations would install: $(echo $heavy)"
echo "velto: its Depends pull in no FluidSynth, SDL2, JACK, Wayland or X11 extension"

built=$(find "$build" -maxdepth 1 -name 'velto-*.so' | wc -l)
listed=$(cat "$build"/packages/*.modules | wc -l)
[ "$listed" -eq "$built" ] || failed "the packages ship $listed modules, the build has $built"

install_package velto
for path in "$kProgram" /usr/share/man/man1/velto.1.gz /usr/share/doc/velto/copyright /usr/share/doc/velto/changelog.gz; do
    [ -e "$path" ] || failed "$path is not installed"
done
for package in velto "${split_packages[@]}"; do
    [ "$package" = velto ] || install_package "$package"
    # The build's lists hold its own prefix: the module's name is what counts.
    while read -r module; do
        grep -q "/velto/${module##*/}\$" "$work/files-$package" || failed "$package does not install ${module##*/}"
    done <"$build/packages/$package.modules"
    if [ "$package" = velto ]; then
        for sample in "$samples"/*; do
            [[ "$sample" == *.mid ]] || check_plays "$sample"
        done
        check_refused "$samples/chime.mid" velto-midi
        # An M4A of the chime, made by the ffmpeg command (a test package).
        ffmpeg -nostdin -v error -y -i "$samples/chime.wav" -c:a aac -f ipod "$work/chime.m4a"
        check_refused "$work/chime.m4a" velto-ffmpeg
    elif [ "$package" = velto-midi ]; then
        check_plays "$samples/chime.mid"
    elif [ "$package" = velto-ffmpeg ]; then
        check_plays "$work/chime.m4a"
    fi
done

# Debian's own test of the installed packages (debian/tests), run by
# autopkgtest on this machine (its null testbed): only debian/ is handed
# over, the packages being installed already.
mkdir -p "$work/source"
cp -r debian "$work/source/"
debs=()
for package in velto "${split_packages[@]}"; do debs+=("$(deb "$package")"); done
$sudo autopkgtest --no-built-binaries "${debs[@]}" "$work/source" -- null \
    >"$work/autopkgtest.log" 2>&1 || { cat "$work/autopkgtest.log" >&2; failed "autopkgtest"; }
grep -E '^[^ ]+( file)?\.[a-z]+: (plays exactly as made|[0-9.]+ s, peak)' "$work/autopkgtest.log" | sort -u | sed 's/^/autopkgtest: /'

for package in "${split_packages[@]}"; do purge_package "$package"; done
purge_package velto
