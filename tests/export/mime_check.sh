#!/usr/bin/env bash
# Reads MIME messages with two independent parsers, the pinned postal-mime
# (npm, installed by scripts/deps.sh) and the standard library's in strict
# mode, and fails unless both read them without fault and agree on the
# subject, the attachments and inline parts with their MD5s and the HTML
# text. Prints the standard library's reading: mime_check.sh FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/postalmime.env
. "$here/../../scripts/postalmime.env"
if [ ! -f "$POSTALMIME_MODULE" ]; then
  echo "mime_check: $POSTALMIME_MODULE is missing; run scripts/deps.sh" >&2
  exit 2
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3
strict=$("$python" "$here/mime_check.py" "$@")
postal=$(node "$here/mime_check.mjs" "$POSTALMIME_MODULE" "$@")
common=$(grep -v -E '^(tree|date|htmltext) ' <<<"$strict" | sort || true)
if [ "$common" != "$(sort <<<"$postal")" ]; then
  echo "mime_check: the parsers disagree" >&2
  diff <(echo "$common") <(sort <<<"$postal") >&2 || true
  exit 1
fi
echo "$strict"
