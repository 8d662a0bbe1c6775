#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one for a bounded time
# (VELTO_FUZZ_SECONDS, default 60) from a copy of its seed corpus.
# A crash fails the run; its input is left in build-fuzz/crashes/ to be
# added to the seed corpus once fixed. Then the process-level mutation run
# (tools/mutation_run.sh) plays mutated samples through the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${VELTO_FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ tools/build.sh build-fuzz -DVELTO_FUZZ=ON -DVELTO_SANITIZE=ON -DVELTO_TESTS=OFF
mkdir -p build-fuzz/crashes
status=0 passed=0 failed=0
while read -r target corpus; do
  [ -n "$target" ] || continue
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  echo "fuzzing $target for ${seconds}s"
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/crashes/"$target"- -print_final_stats=0 "$work" >build-fuzz/"$target".log 2>&1; then
    echo "FAILED: $target (see build-fuzz/$target.log)"
    tail -n 30 build-fuzz/"$target".log
    status=1
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
    grep -E '^Done|#[0-9]+ *DONE' build-fuzz/"$target".log | tail -n 1 || true
  fi
  rm -rf "$work"
done < build-fuzz/fuzz/targets.txt
echo "fuzz: $passed passed, $failed failed"

tools/build.sh build
tools/mutation_run.sh build || status=1
exit $status
