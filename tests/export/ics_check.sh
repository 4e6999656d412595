#!/usr/bin/env bash
# Reads calendars with the pinned RFC 5545 parser (npm package ical.js, installed
# by scripts/deps.sh) and prints what it read: ics_check.sh FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/icaljs.env
. "$here/../../scripts/icaljs.env"
if [ ! -f "$ICALJS_MODULE" ]; then
  echo "ics_check: $ICALJS_MODULE is missing; run scripts/deps.sh" >&2
  exit 2
fi
exec node "$here/ics_check.mjs" "$ICALJS_MODULE" "$@"
