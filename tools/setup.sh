#!/usr/bin/env bash
# Installs from Debian's packages whatever building, testing (and, with
# --bench, benchmarking) velto needs and the machine lacks.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libgtest-dev googletest
  libsndfile1-dev libpulse-dev libasound2-dev libfluidsynth-dev libsoxr-dev libadplug-dev
  timgm6mb-soundfont fluid-soundfont-gm
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins sox
  clang libclang-rt-14-dev valgrind
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(fluidsynth timidity ffmpeg hyperfine time python3 libsox-fmt-pulse adplay)
fi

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
