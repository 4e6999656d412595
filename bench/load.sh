#!/usr/bin/env bash
# Load bench of the web server against nginx on this machine: both serve the
# same bytes on 127.0.0.1, wrk drives each case, and one table comes out with
# requests/s, p50, p99, the host's answers other than 200, and the ratio to
# nginx in the same run; the long sample memo as HTML at 1 and 16 connections
# as well. Then the views list's p99 alone and while one client renders a
# 1 MiB imported page as HTML in a loop (every request waits on the one busy
# flag, so a long rendering holds the others). Last, the static file's p50
# while one client floods the host with wrong passwords, against its p50
# without.
#   bench/load.sh            (DURATION=20 THREADS=4 CONNECTIONS=64 to change)
# Installs wrk and nginx when missing (Debian packages; needs root or sudo)
# and builds the host and the filter (Release) in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
if ((${#need[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release -- --target tolvo-host korbanetolvo tolvo-admin >/dev/null

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers may run as another user
host_pid=
nginx_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$root/bench/host_lib.sh"
start_host  # anonymous allowed, so that the anonymous case reaches the filter
auth="Authorization: Basic $(printf 'admin:%s' "$password" | base64)"
wrong="Authorization: Basic $(printf 'admin:%s' "not-$password" | base64)"

# The long sample memo (about 68 KB of HTML), and a 1 MiB page shaped like
# imported ones (bench_imported.h: headings, paragraphs whose styles change
# from part to part, nested lists, small tables) posted as a new document.
memo=$("$root/build/tools/tolvo-admin" --data "$work/data" list richtext.nsf | awk '/class 0001/ && /A long memo/ { print $4; exit }')
[ -n "$memo" ] || { echo "no sample memo" >&2; exit 1; }
memo_path=/richtext.nsf/api/tolvo/documents/$memo/rtitems/Body?format=html
python3 - >"$work/page.json" <<'PY'
import json
def part(n):
    k = str(n)
    align = "center" if n % 5 == 0 else "right" if n % 7 == 0 else "justify"
    style = "margin-left:%dpx;text-indent:%dpx;margin-top:%dpx;text-align:%s" % ((n * 7) % 360, (n % 4) * 12, (n % 3) * 4, align)
    out = ('<h3>Section %s</h3>\n<p style="%s">Paragraph %s with <b>bold</b>, <i>italic</i> and '
           '<span style="color:#336699">coloured</span> text &amp; a <a href="http://example.com/%s">link</a>.</p>\n'
           '<p>A plain paragraph of ordinary running text between the styled ones, long enough to wrap on a screen.</p>\n'
           '<p style="%s">Another styled paragraph, caf&eacute; cr&egrave;me.</p>\n<ul><li>first item</li><li>second item'
           '<ol><li>nested step</li><li>next step</li></ol></li></ul>\n') % (k, style, k, k, style)
    if n % 3 == 0:
        out += ('<table border="1"><tr><td>Name %s</td><td>Value</td><td>Note</td></tr>'
                '<tr><td>a</td><td>%s</td><td>text in a cell</td></tr></table>\n') % (k, k)
    return out
page, n = ["<html><head><title>Imported</title></head><body>\n"], 0
size = len(page[0])
while size < 1 << 20:
    page.append(part(n)); size += len(page[-1]); n += 1
page.append("</body></html>\n")
print(json.dumps({"Form": "Memo", "Subject": "Imported page", "Body": {"type": "html", "content": "".join(page)}}))
PY
curl -sf -o /dev/null -D "$work/posted.txt" -H "$auth" -H "Content-Type: application/json" \
  --data-binary @"$work/page.json" "$host/richtext.nsf/api/tolvo/documents" || { echo "the page was not imported" >&2; exit 1; }
page=$(grep -i '^Location:' "$work/posted.txt" | grep -oE '[0-9A-Fa-f]{32}' | head -1)
[ -n "$page" ] || { echo "no UNID for the imported page" >&2; exit 1; }
page_path=/richtext.nsf/api/tolvo/documents/$page/rtitems/Body?format=html

# nginx serves the same bytes at the same paths (the query left out).
names=(static discovery views-anonymous views-basic memo-html-1 memo-html-16)
paths=(/index.html /api/tolvo /demo.nsf/api/tolvo/views /demo.nsf/api/tolvo/views "$memo_path" "$memo_path")
headers=("" "$auth" "" "$auth" "$auth" "$auth")
conns=("$connections" "$connections" "$connections" "$connections" 1 16)
mkdir -p "$work/www"
for i in "${!names[@]}"; do
  file="$work/www${paths[$i]%%\?*}"
  mkdir -p "$(dirname "$file")"
  args=(-sf -o "$file")
  [ -n "${headers[$i]}" ] && args+=(-H "${headers[$i]}")
  curl "${args[@]}" "$host${paths[$i]}" || { echo "the host did not answer ${paths[$i]}" >&2; exit 1; }
done
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  default_type application/json;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/index.html" && break; sleep 0.1; done

# wrk's figures: requests/s, p50 and p99 in milliseconds.
to_ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.2f", n }'; }
run_wrk() {  # url header [duration connections threads]
  local c=${4:-$connections} t=${5:-$threads}
  ((t <= c)) || t=$c
  local args=(-t "$t" -c "$c" -d "${3:-$duration}s" --latency)
  [ -n "$2" ] && args+=(-H "$2")
  wrk "${args[@]}" "$1" >"$work/wrk.out" 2>&1
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' "$work/wrk.out")
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$work/wrk.out")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$work/wrk.out")")
  echo "$rps $p50 $p99"
}
# The host's answers other than 200 since log line $1, as "status:count ...".
other_answers() {
  sleep 1.5  # the host writes its access lines about once a second
  tail -n +"$(($1 + 1))" "$work/data/log.txt" |
    awk '/HTTP: .* "[A-Z]+ .* HTTP\/1\.[01]" [0-9]+ / { for (i = 1; i <= NF; i++) if ($i ~ /HTTP\/1\.[01]"$/) { s = $(i + 1); if (s != 200) n[s]++ } }
         END { out = ""; for (s in n) out = out s ":" n[s] " "; print (out == "" ? "none" : out) }'
}
lines() { wc -l <"$work/data/log.txt"; }

declare -A rate
printf '\n%-16s %10s %9s %9s %12s %7s  %s\n' case "host r/s" "p50 ms" "p99 ms" "nginx r/s" "ratio" "host answers not 200"
for i in "${!names[@]}"; do
  start=$(lines)
  read -r rps p50 p99 < <(run_wrk "$host${paths[$i]}" "${headers[$i]}" "$duration" "${conns[$i]}")
  others=$(other_answers "$start")
  read -r nrps _ _ < <(run_wrk "http://127.0.0.1:$nginx_port${paths[$i]}" "${headers[$i]}" "$duration" "${conns[$i]}")
  rate[${names[$i]}]=$rps
  printf '%-16s %10s %9s %9s %12s %7s  %s\n' "${names[$i]}" "$rps" "$p50" "$p99" "$nrps" \
    "$(awk -v a="$rps" -v b="$nrps" 'BEGIN { printf "1/%.0f", b / a }')" "$others"
done

# The views list at the full connections beside one client rendering the
# 1 MiB imported page in a loop (target: p99 under 100 ms beside it).
read -r _ _ alone < <(run_wrk "$host/demo.nsf/api/tolvo/views" "")
start=$(lines)
wrk -t 1 -c 1 -d "$((duration + 2))s" --latency -H "$auth" "$host$page_path" >"$work/render.out" 2>&1 &
render=$!
sleep 1
read -r _ _ beside < <(run_wrk "$host/demo.nsf/api/tolvo/views" "")
wait "$render" || true
render_rps=$(awk '/Requests\/sec/ { printf "%.2f", $2 }' "$work/render.out")
render_p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$work/render.out")")
printf '\nviews list p99 %s ms alone, %s ms beside a 1 MiB imported page rendered in a loop (%s renderings/s, p50 %s ms; target under 100 ms)\n' \
  "$alone" "$beside" "$render_rps" "$render_p50"
printf 'answers to the views list and the rendering client: %s\n' "$(other_answers "$start")"

# The static file while one client sends wrong passwords as fast as the
# host answers it.
read -r _ calm _ < <(run_wrk "$host/index.html" "")
start=$(lines)
wrk -t 1 -c 1 -d "$((duration + 2))s" -H "$wrong" "$host/demo.nsf/api/tolvo/views" >"$work/flood.out" 2>&1 &
flood=$!
sleep 1
read -r _ loaded _ < <(run_wrk "$host/index.html" "")
wait "$flood" || true
flood_rps=$(awk '/Requests\/sec/ { printf "%.0f", $2 }' "$work/flood.out")

printf '\nstatic p50 %s ms alone, %s ms during a wrong-password flood of %s req/s (%.1fx; target at most 2x)\n' \
  "$calm" "$loaded" "$flood_rps" "$(awk -v a="$loaded" -v b="$calm" 'BEGIN { print (b > 0 ? a / b : 0) }')"
printf 'answers to the flood and the static client: %s\n' "$(other_answers "$start")"
awk -v s="${rate[static]}" -v a="${rate[views-anonymous]}" -v b="${rate[views-basic]}" 'BEGIN {
  printf "views anonymous = 1/%.1f of static (target 1/8 or better); views with Basic = 1/%.1f (target 1/10 or better)\n", s / a, s / b }'
