#!/usr/bin/env bash
# Checks rendered pages with the Nu HTML checker (vnu.jar): check-html.sh [--capsule] PATH...
# A folder is checked whole (.html and .htm as HTML, .xhtml as XHTML). Errors only,
# default schema, with one shared filter for the things the renderer writes on
# purpose: the HTML 4.01 doctype, the font element, table rows that merged cells
# leave without cells of their own, and the declaration of its ISO-8859-1 default.
# --capsule: pages of collection capsules, whose documents' anchors are named
# ("<a name='capsuleDoc1'>", which the checker reads as a link without its
# href), as the pages that link to them expect.
# Exit status 0 when no error is left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/vnu.env
. "$root/scripts/vnu.env"
if [ ! -f "$VNU_JAR" ]; then
  echo "check-html: $VNU_JAR is missing; run scripts/deps.sh" >&2
  exit 2
fi
capsule=0
if [ "${1:-}" = "--capsule" ]; then capsule=1; shift; fi
(($#)) || { echo "usage: check-html.sh [--capsule] PATH..." >&2; exit 2; }
pattern='(Almost standards mode|Obsolete|Quirky) doctype\. Expected “<!DOCTYPE html>”\.'
pattern+='|The “font” element is obsolete\. Use CSS instead\.'
pattern+='|Row [0-9]+ of a row group established by a “(tbody|thead|tfoot)” element has no cells beginning on it\.'
# Pages in the ISO-8859-1 default may say so; these two messages name that set, so a
# page declaring any other set is still checked for them ("charset=" must be followed
# by "utf-8", and the internal declaration that disagrees with UTF-8).
pattern+='|Internal encoding declaration “iso-8859-1” disagrees with the actual encoding of the document \(“utf-8”\)\.'
pattern+='|Bad value “text/html; charset=(ISO|iso)-8859-1” for attribute “content” on element “meta”'
if ((capsule)); then
  pattern+='|Element “a” is missing required attribute “href”\.'
fi
# A run checks a few dozen pages at most: the quick compiler alone costs a third of
# the optimising one's processor time, which so short a run never wins back, and
# one collector thread is enough (it matters on a machine shared by parallel tests).
exec java -Xss4m -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar "$VNU_JAR" --errors-only --skip-non-html --filterpattern ".*($pattern).*" "$@"
