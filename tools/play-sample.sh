#!/usr/bin/env bash
# Installs what is missing, builds velto and plays the bundled chime
# (or the file given) through the sound server.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh build >/dev/null
exec build/velto "${1:-samples/chime.wav}"
