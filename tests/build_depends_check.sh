#!/usr/bin/env bash
# debian/control's Build-Depends must name exactly the packages the build
# declares (velto_build_depends and each decoder's BUILD_DEPENDS), so that a
# clean build machine has every library and nothing more.
# Usage: build_depends_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
declared="$2/build-depends.txt"
listed="$("$1/tools/build_depends.sh")"
if ! difference="$(diff <(echo "$listed") "$declared")"; then
  echo "debian/control's Build-Depends (<) differ from what the build declares (>):"
  echo "$difference"
  exit 1
fi
