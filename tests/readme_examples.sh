#!/usr/bin/env bash
# Runs the README's command lines and URLs on a new data directory, as its
# sentences use them, and checks that each does what the sentence around it
# says: readme_examples.sh SOURCE_DIR BUILD_DIR
# Every indented command line of the README needs a check here: a line without
# one fails the run, so that the README and this script change together.
set -uo pipefail
src=$1
build=$2
readme=$src/README.md
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvo-readme-XXXXXX")
pw='Grüße€東京😀'
host_pid=
port=
failures=0

cleanup() {
  if [ -n "$host_pid" ]; then
    kill "$host_pid" 2>/dev/null
    wait "$host_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "readme: $*" >&2
  failures=$((failures + 1))
}

# The server started as scripts/run.sh starts it (without its build step), in
# the folder where the README's "./data" lies.
start_host() {
  : >"$work/host.out"
  (cd "$work" && exec env TOLVO_ADMIN_PASSWORD="$pw" "$build/host/tolvo-host" --data ./data --port 0) \
    >"$work/host.out" 2>>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 1 600); do
    grep -q "Listening on" "$work/host.out" && break
    sleep 0.1
  done
  port=$(sed -n 's|.*Listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/host.out")
  [ -n "$port" ] || { fail "the server did not start: $(tail -n 5 "$work/host.err")"; exit 1; }
}

# SIGTERM ends the server, with status 0.
stop_host() {
  kill -TERM "$host_pid"
  wait "$host_pid"
  local rc=$?
  host_pid=
  [ "$rc" -eq 0 ] || fail "the server ended with $rc on SIGTERM"
}

# A curl command line run until its answer is not 503 (the server busy: a
# client asks again), for up to a minute: the body, then the status.
patient() {
  local answer
  for _ in $(seq 1 60); do
    answer=$("$@")
    [ "$(tail -n 1 <<<"$answer")" = 503 ] || break
    sleep 1
  done
  printf '%s\n' "$answer"
}
# GET (or curl's other options) as admin: the body, then the status on the last line.
ask() {
  local path=$1
  shift
  patient curl -s -u "admin:$pw" -w '\n%{http_code}' "$@" "http://127.0.0.1:$port$path"
}
status_of() { tail -n 1 <<<"$1"; }
body_of() { sed '$d' <<<"$1"; }
expect_status() { # what, answer, status
  [ "$(status_of "$2")" = "$3" ] || fail "$1: status $(status_of "$2"), not $3: $(body_of "$2" | head -c 300)"
}
expect_in() { # what, text, expected part
  grep -qF -- "$3" <<<"$2" || fail "$1: no \"$3\" in: $(head -c 400 <<<"$2")"
}
admin() { (cd "$work" && "$build/tools/tolvo-admin" --data ./data "$@"); }
ini_set() { # key value: the line of vadav.ini replaced or added, as an operator edits it
  local ini=$work/data/vadav.ini
  grep -v -i "^$1=" "$ini" >"$ini.new"
  echo "$1=$2" >>"$ini.new"
  cat "$ini.new" >"$ini"
  rm -f "$ini.new"
}
# A README text that a check below runs: it must still stand in the README.
in_readme() { grep -qF -- "$1" "$readme" || fail "the README no longer says: $1"; }

start_host

# First start of an empty data directory.
expect_in "first start" "$(cat "$work/host.out")" 'with the user "Administrator" (short name "admin")'
for f in demo.nsf richtext.nsf tolvoconfig.nsf names.nsf vadav.ini; do
  [ -f "$work/data/$f" ] || fail "first start: no $f in the data directory"
done
[ "$(stat -c %a "$work/data")" = 700 ] || fail "the data directory is not 0700"
[ "$(stat -c %a "$work/data/vadav.ini")" = 600 ] || fail "vadav.ini is not 0600"

unid=
checked=0
while IFS= read -r line; do
  checked=$((checked + 1))
  case "$line" in
    "bash scripts/test.sh")
      # Not run here: it runs this script.
      grep -q "sanitizer" "$src/scripts/test.sh" || fail "scripts/test.sh runs no sanitizer build"
      ;;
    "bash bench/load.sh")
      # Not run here: it installs wrk and nginx and takes minutes.
      [ -f "$src/bench/load.sh" ] || fail "bench/load.sh is missing"
      ;;
    "bash scripts/run.sh")
      # Not run here (it installs and builds); the server above is started as it starts it.
      grep -q 'data=${VADAV_DATA:-./data}' "$src/scripts/run.sh" || fail "run.sh: the data directory is not ./data"
      grep -q '^port=8080' "$src/scripts/run.sh" || fail "run.sh: the port is not 8080"
      options=$("$build/host/tolvo-host" --help 2>&1)
      for o in --data --port --bind --filter --max-body --threads --debug; do
        expect_in "tolvo-host --help" "$options" "$o"
      done
      ;;
    curl*)
      run=${line//admin:PASSWORD/\"admin:\$pw\"}
      run=${run//http:\/\/127.0.0.1:8080/http://127.0.0.1:$port}
      run=${run//UNID/$unid}
      run=${run/curl/patient curl -s -w \'\\n%\{http_code\}\'}
      answer=$(cd "$work" && eval "$run")
      case "$line" in
        *"8080/api/tolvo")
          expect_status "$line" "$answer" 200
          for part in '"href": "/demo.nsf\/api/tolvo"' '"title": "Korbane Tolvo Rich Text"'; do
            expect_in "$line" "$answer" "$part"
          done
          ;;
        *"demo.nsf/api/tolvo")
          expect_status "$line" "$answer" 200
          expect_in "$line" "$answer" '"name": "Korbane Tolvo REST API", "enabled": true'
          ;;
        *"views?format=csv"*)
          expect_status "$line" "$answer" 200
          expect_in "$line" "$answer" "TITLE,UNID,"
          expect_in "$line" "$answer" "Contacts,"
          ;;
        *"/rtitems")
          # The memo's rich-text items: a list that names its Body.
          expect_status "$line" "$answer" 200
          [ "$(body_of "$answer" | head -c 1)" = "[" ] || fail "$line: not a JSON list"
          expect_in "$line" "$answer" '{"item":"Body","type":"richtext"'
          ;;
        *"-X DELETE"*)
          expect_status "$line" "$answer" 200
          expect_status "the deleted document" "$(ask "/richtext.nsf/api/tolvo/documents/$unid")" 404
          in_readme 'a document that is not there answers 404'
          expect_status "a database not configured" "$(ask /nosuch.nsf/api/tolvo/documents/$unid)" 403
          in_readme "'...' not enabled for REST or RPC calls"
          expect_in "a database not configured" "$(ask /nosuch.nsf/api/tolvo/documents/$unid)" \
            "Database 'nosuch.nsf' not enabled for REST or RPC calls"
          ;;
        *) fail "no check for: $line" ;;
      esac
      ;;
    "build/tools/tolvo-admin --data ./data list richtext.nsf")
      listed=$(cd "$work" && "$build/tools/tolvo-admin" --data ./data list richtext.nsf)
      # "the 32-digit column": the first document's UNID.
      unid=$(awk '$3 == "0001" && length($4) == 32 {print $4; exit}' <<<"$listed")
      [ -n "$unid" ] || fail "list richtext.nsf: no document with a 32-digit UNID: $listed"
      ;;
    "build/host/tolvo-req --data ./data [-u user:pw] [-H 'Name: value'] [-d body] GET /api/tolvo")
      answer=$(cd "$work" && "$build/host/tolvo-req" --data ./data -u "admin:$pw" -H 'Accept: application/json' \
        GET /api/tolvo 2>/dev/null)
      expect_in "tolvo-req" "$answer" "HTTP/1.1 200 OK"
      expect_in "tolvo-req" "$answer" '"services"'
      ;;
    *) fail "no check for: $line" ;;
  esac
done < <(sed -n 's/^    \([a-z].*\)$/\1/p' "$readme")
[ "$checked" -ge 10 ] || fail "only $checked command lines found in the README"

# Authentication: wrong credentials get 401 with the realm of vadav.ini; so
# does Anonymous, which the filter refuses.
realm=$(sed -n 's/^KorbaneTolvoAuthRealm=//p' "$work/data/vadav.ini")
for who in "-u admin:wrong" ""; do
  head=$(curl -s -o /dev/null -D - $who "http://127.0.0.1:$port/api/tolvo")
  expect_in "401 ($who)" "$head" "401"
  expect_in "401 ($who)" "$head" "WWW-Authenticate: Basic realm=\"$realm\""
done

# A request head a proxy could read differently: 400 and closed.
answer=$(exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /api/tolvo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n' >&3
  timeout 10 cat <&3)
expect_in "Content-Length with Transfer-Encoding" "$answer" "HTTP/1.1 400"

# Settings looked at every request: the next request sees the edit.
ini_set KorbaneTolvoAPI 0
expect_status "KorbaneTolvoAPI=0" "$(ask /api/tolvo)" 404
ini_set KorbaneTolvoAPI 1
expect_status "KorbaneTolvoAPI=1" "$(ask /api/tolvo)" 200

# A database enabled with config-db while the server runs: 403 until a GET
# of /api/tolvo reloads the configuration, then served.
in_readme "config-db tolvoconfig.nsf '*'"
in_readme "notes.nsf --enable REST,RPC --discoverable yes"
in_readme "takes effect at the next \`GET\` of"
admin create notes.nsf --title "Notizen Grüße" >/dev/null || fail "create notes.nsf"
admin acl-set notes.nsf Administrator manager >/dev/null || fail "acl-set notes.nsf"
admin config-db tolvoconfig.nsf '*' notes.nsf --enable REST,RPC --discoverable yes >/dev/null || fail "config-db"
title='{"jsonrpc":"2.0","method":"db.getTitle","id":1}'
rpc() { ask /notes.nsf/api/tolvo/rpc -H 'Content-Type: application/json' --data-binary "$title"; }
expect_status "a database enabled, before the reload" "$(rpc)" 403
answer=$(ask /api/tolvo)
expect_in "the discovery document after config-db" "$answer" '"title": "Notizen Grüße"'
answer=$(rpc)
expect_status "a database enabled, after the reload" "$answer" 200
expect_in "a database enabled, after the reload" "$answer" '"result": "Notizen Grüße"'

admin config-db tolvoconfig.nsf '*' notes.nsf REST,RPC >/dev/null 2>&1
[ $? -eq 2 ] || fail "config-db without --enable is not a usage error"

# Text values in JSON and CSV: escaped for HTML, as stored with letter C.
in_readme 'Grüße &quot;Tom&quot; &amp; &lt;b&gt;€&lt;\/b&gt;'
in_readme 'X-Items-List: Subject{C},Body'
doc='{"Form":"Contact","FirstName":"Grüße \"Tom\" & <b>€</b>","LastName":"Zeile1\nZeile2"}'
created=$(curl -s -D - -o /dev/null -u "admin:$pw" -H 'Content-Type: application/json' --data-binary "$doc" \
  "http://127.0.0.1:$port/demo.nsf/api/tolvo/documents")
location=$(sed -n 's/^Location: \(.*\)\r$/\1/p' <<<"$created")
[ -n "$location" ] || fail "POST of a document: $created"
answer=$(ask "$location")
expect_in "JSON escaped for HTML" "$answer" '"FirstName":"Grüße &quot;Tom&quot; &amp; &lt;b&gt;€&lt;\/b&gt;"'
expect_in "JSON line feed" "$answer" '"LastName":"Zeile1<br />Zeile2"'
answer=$(ask "$location" -H 'X-Items-List: FirstName{C},LastName{C}')
expect_in "JSON with letter C" "$answer" '"FirstName":"Grüße \"Tom\" & <b>€<\/b>"'
answer=$(ask "/demo.nsf/api/tolvo/views/Contacts?format=csv")
expect_in "CSV escaped for HTML" "$answer" 'Grüße &quot;Tom&quot; &amp; &lt;b&gt;€&lt;/b&gt;'

# tolvo-admin: a relative OUT goes to the temporary directory, not the current one.
in_readme 'writes `mail.eml` in the data directory'"'"'s `tmp` folder'
[ "$(stat -c %a "$work/data/tmp")" = 700 ] || fail "the data directory's tmp folder is not 0700"
mail=$(admin list richtext.nsf | awk '/Subject=Sample: mail$/ {print $4}')
said=$(cd "$work" && TEMP="$work/elsewhere/" "$build/tools/tolvo-admin" --data ./data export richtext.nsf "$mail" \
  Body --mime mail.eml 2>/dev/null)
expect_in "export --mime mail.eml" "$said" "wrote $work/data/tmp/mail.eml"
[ -f "$work/data/tmp/mail.eml" ] && [ ! -e "$work/mail.eml" ] || fail "mail.eml is not in the temporary directory alone"
expect_in "richtext --help" "$(admin richtext --help)" "2396  sort: JSON-RPC rtc.sort"

# The import reads a relative FILE from the data directory's import folder.
in_readme '`import-mime richtext.nsf new mail.eml` reads `DIR/import/mail.eml`'
mkdir -p "$work/data/import"
cp "$work/data/tmp/mail.eml" "$work/data/import/mail.eml"
said=$(admin import-mime richtext.nsf new mail.eml 2>&1) || fail "import-mime of a relative FILE: $said"
expect_in "import-mime of a relative FILE" "$said" "imported mail.eml into "

# Help for the tool and for each command, with an example.
in_readme '`tolvo-admin --help` lists the commands; `tolvo-admin COMMAND --help` explains one'
admin --help >/dev/null || fail "tolvo-admin --help does not exit 0"
expect_in "tolvo-admin config-db --help" "$(admin config-db --help)" "Example: tolvo-admin"

# A mistyped data directory is refused with the path, and nothing is made.
in_readme 'a path whose parent folder is
missing too is refused with the path, not created'
said=$(cd "$work" && "$build/tools/tolvo-admin" --data ./dtaa/data list demo.nsf 2>&1)
[ $? -eq 1 ] || fail "a mistyped data directory does not exit 1"
expect_in "a mistyped data directory" "$said" "./dtaa/data"
[ ! -e "$work/dtaa" ] || fail "a mistyped data directory was created"

# A value the store cannot hold as given is refused, naming the member.
in_readme 'a text over 16,000 bytes'
long=$(head -c 16001 /dev/zero | tr '\0' x)
answer=$(ask /demo.nsf/api/tolvo/documents -H 'Content-Type: application/json' \
  --data-binary "{\"Form\":\"Contact\",\"Notes\":\"$long\"}")
expect_status "a text over 16,000 bytes" "$answer" 400
expect_in "a text over 16,000 bytes" "$answer" "Member &apos;Notes&apos; could not be written: Value is too large"

# A database path in a URL is percent-encoded, as discovery writes its links.
in_readme '(`/my%20db.nsf/api/tolvo/...`)'
admin create "my db.nsf" --title "Blank Grüße" >/dev/null || fail "create my db.nsf"
admin acl-set "my db.nsf" Administrator manager >/dev/null || fail "acl-set my db.nsf"
admin config-db tolvoconfig.nsf '*' "my db.nsf" --enable REST --discoverable yes >/dev/null || fail "config-db my db.nsf"
expect_in "discovery of my db.nsf" "$(ask /api/tolvo)" '"href": "/my%20db.nsf\/api/tolvo"'
expect_status "my%20db.nsf" "$(ask /my%20db.nsf/api/tolvo/views)" 200

# Settings looked at when the server starts: KorbaneCharset changes pages after a restart.
page() { ask "/richtext.nsf/api/tolvo/documents/$mail/rtitems/Body?format=html"; }
ini_set KorbaneCharset utf-8
expect_in "KorbaneCharset before the restart" "$(page)" "charset=iso-8859-1"
stop_host
start_host
expect_in "KorbaneCharset after the restart" "$(page)" "charset=utf-8"
stop_host

if ((failures)); then
  echo "readme: $failures of the README's sentences were not borne out" >&2
  exit 1
fi
echo "readme: $checked command lines and the settings, configuration, escaping and export sentences hold"
