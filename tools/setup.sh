#!/usr/bin/env bash
# Installs from Debian's packages whatever building, testing (and, with
# --bench, benchmarking; with --package, packaging) velto needs and the
# machine lacks.
set -euo pipefail

# What the build needs is debian/control's Build-Depends, which the test
# BuildDepends.MatchWhatTheBuildDeclares holds to what each folder declares.
mapfile -t build_depends < <("$(dirname "$0")/build_depends.sh")
packages=(
  g++ make "${build_depends[@]}"
  # The soundfonts MIDI files are played with.
  timgm6mb-soundfont fluid-soundfont-gm
  # The tests: their framework, a private sound server, the encoders and
  # reference decoders their fixtures come from, the sanitizers and valgrind.
  libgtest-dev googletest
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins sox
  # The desktop's other server, started privately beside PulseAudio: its
  # graph, its session manager, its PulseAudio-protocol server and a bus.
  pipewire wireplumber pipewire-pulse dbus-daemon
  flac ffmpeg vorbis-tools opus-tools lame twolame mpg123
  wavpack musepack-tools speex
  clang libclang-rt-14-dev valgrind groff-base time strace
)
for option in "$@"; do
  case "$option" in
    --bench) packages+=(fluidsynth timidity ffmpeg hyperfine time python3 libsox-fmt-pulse
               vorbis-tools opus-tools lame mpg123 sndfile-programs openmpt123 adplay
               gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
               gstreamer1.0-libav gstreamer1.0-pulseaudio wildmidi freepats
               sidplayfp gstreamer1.0-plugins-ugly) ;;
    # Building and checking the Debian package (tools/package.sh): kept out
    # of the first command's set-up, lintian alone being a large install.
    --package) packages+=(debhelper dpkg-dev lintian autopkgtest) ;;
    *) echo "setup.sh: unknown option $option (--bench, --package)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
