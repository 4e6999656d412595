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
#
# The checker runs as a local service that the first check starts and later
# checks share: each start of the checker costs seconds of processor time, a
# page sent to the running one milliseconds, and the tests check pages in many
# small calls. The service listens on 127.0.0.1 only and ends itself after a
# minute without a check. TOLVO_HTML_CHECKER=once runs a checker for this call
# alone, as does any call that cannot reach the service.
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
java_options=(-Xss4m -XX:TieredStopAtLevel=1 -XX:+UseSerialGC)

once() {
  exec java "${java_options[@]}" -jar "$VNU_JAR" --errors-only --skip-non-html --filterpattern ".*($pattern).*" "$@"
}
[ "${TOLVO_HTML_CHECKER:-}" = once ] && once "$@"

# The service's options (on 127.0.0.1 only; as many messages as the command-line
# checker gives, where the service stops at 1000); a check shares only a service
# started with the same ones.
service_options=(-Dnu.validator.servlet.bind-address=127.0.0.1 -Dnu.validator.messages.limit=1000000)
key=$(echo "$VNU_VERSION ${java_options[*]} ${service_options[*]}" | md5sum | cut -c1-12)
state=${TMPDIR:-/tmp}/tolvo-html-checker-$(id -u)-$key
mkdir -p "$state" && chmod 700 "$state" || once "$@"
answers() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/" 2>/dev/null; }

# The running service's port, or a new service's; the lock keeps two checks
# from starting two.
service_port() {
  exec 9>"$state/lock"
  flock -w 120 9 || return 1
  local port
  port=$(cat "$state/port" 2>/dev/null || true)
  if [ -n "$port" ] && answers "$port"; then
    touch "$state/used"
    echo "$port"
    return 0
  fi
  rm -f "$state/port"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])') || return 1
  setsid java "${java_options[@]}" "${service_options[@]}" -cp "$VNU_JAR" \
    nu.validator.servlet.Main "$port" </dev/null >"$state/log" 2>&1 9>&- &
  local pid=$!
  for _ in $(seq 1 600); do
    answers "$port" && break
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  answers "$port" || { kill "$pid" 2>/dev/null; return 1; }
  echo "$port" >"$state/port"
  touch "$state/used"
  # The watchdog: ends the service after a minute without a check (under the
  # lock, so that no check is sent to it as it goes).
  setsid bash -c '
    state=$1 pid=$2
    idle() { (( $(date +%s) - $(stat -c %Y "$state/used" 2>/dev/null || echo 0) >= 60 )); }
    while sleep 10 && kill -0 "$pid" 2>/dev/null; do
      idle || continue
      exec 9>"$state/lock"
      flock 9
      if idle; then
        rm -f "$state/port"
        kill "$pid"
        exit 0
      fi
      exec 9>&-
    done' watchdog "$state" "$pid" </dev/null >/dev/null 2>&1 9>&- &
  echo "$port"
}

port=$(service_port) || once "$@"
exec 9>&-

# The pages, as the checker itself would pick them (--skip-non-html).
pages=()
for path in "$@"; do
  if [ -d "$path" ]; then
    while IFS= read -r -d '' page; do pages+=("$page"); done < <(find "$path" -type f \
      \( -name '*.html' -o -name '*.htm' -o -name '*.xhtml' \) -print0 | sort -z)
  else
    case $path in *.html | *.htm | *.xhtml) pages+=("$path") ;; esac
  fi
done

failed=0
for page in "${pages[@]}"; do
  # As the checker reads a file: UTF-8 unless the page is XML that says otherwise.
  case $page in
    *.xhtml) type="application/xhtml+xml" ;;
    *) type="text/html; charset=utf-8" ;;
  esac
  if ! report=$(curl -s --fail --max-time 120 -H "Content-Type: $type" --data-binary "@$page" \
    "http://127.0.0.1:$port/?out=gnu&level=error"); then
    # The service went away: this call checks on its own.
    once "$@"
  fi
  touch "$state/used"
  # A page the service did not check whole (a limit of its own, a document it
  # could not read) is checked by a checker of this call's own.
  if grep -q -E 'Too many messages|non-document-error' <<<"$report"; then once "$@"; fi
  # The service names an element of an XML-read page "XHTML element" where the
  # command-line checker says "element": read as that checker writes it.
  report=$(sed 's/: XHTML element /: Element /; s/XHTML element /element /g' <<<"$report")
  left=$(grep -v -E '^$|: info( warning)?:' <<<"$report" | grep -Ev ".*($pattern).*" || true)
  if [ -n "$left" ]; then
    failed=1
    sed "s|^\"[^\"]*\":|\"file:$page\":|; s|^:|\"file:$page\":|" <<<"$left" >&2
  fi
done
exit "$failed"
