#!/usr/bin/env bash
# Prints debian/control's Build-Depends, one package a line, without version
# constraints and without debhelper-compat (which only packaging needs).
set -euo pipefail
control="$(dirname "$0")/../debian/control"
awk '/^[^ \t]/ { on = /^Build-Depends:/; sub(/^Build-Depends:/, "") } on' "$control" |
  tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g' | grep -v -e '^$' -e '^debhelper-compat$' | sort -u
