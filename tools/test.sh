#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing,
# builds, runs every test; then the Debian packages, built, installed, played
# and purged, and their autopkgtest run; then the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer; then a bounded fuzzing run of every target.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --package

tools/build.sh build
ctest --test-dir build --output-on-failure -j2

tools/package.sh build
tests/package_check.sh build

tools/build.sh build-sanitize -DVELTO_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j2

tools/fuzz.sh
