#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing: Debian packages,
# and from the npm registry, in a cache folder outside the clone, the pinned HTML
# checker (vnu-jar), iCalendar parser (ical.js), JSON-RPC client (jayson), mail parser
# (postal-mime) and the browser driver (playwright-core, over Debian's chromium).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkgs=(cmake g++ make ninja-build pkg-config ccache clang libclang-rt-14-dev
      zlib1g-dev libminizip-dev libtidy-dev libcjson-dev libsqlite3-dev
      libicu-dev libmicrohttpd-dev nettle-dev libcrypt-dev libgtest-dev libbenchmark-dev libcmark-dev curl
      epubcheck chromium)
# HTML documentation written by other programs, which the import's word test and
# the browser test read back: Sphinx, texinfo, DocBook, man2html, Node's and hand-written pages.
pkgs+=(python-jinja2-doc m4-doc libpam-doc bash-doc libxslt1-dev nodejs)
# The HTML checker runs on Java 11 or later and comes from the npm registry.
java_ok() { command -v java >/dev/null && java -version 2>&1 | grep -qE 'version "(1[1-9]|[2-9][0-9])'; }
java_ok || pkgs+=(default-jre-headless)
command -v npm >/dev/null || pkgs+=(npm)
command -v node >/dev/null || pkgs+=(nodejs)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Another install (unattended upgrades, a second build) may hold the package lock:
# wait for it, up to ten minutes, instead of failing at once.
apt_wait() {
  local deadline=$((SECONDS + 600)) log
  log=$(mktemp)
  until "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$log"; do
    if grep -qE 'Could not get lock|is held by process|Unable to lock' "$log" && ((SECONDS < deadline)); then
      echo "deps: the package lock is held by another install; waiting" >&2
      sleep 5
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return 1
  done
  rm -f "$log"
}

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  apt_wait update -q
  apt_wait install -y -q --no-install-recommends "${missing[@]}"
fi

. "$root/scripts/vnu.env"
if [ ! -f "$VNU_JAR" ]; then
  echo "Installing the HTML checker vnu-jar@$VNU_VERSION into $VNU_HOME"
  mkdir -p "$VNU_HOME"
  npm install --prefix "$VNU_HOME" "vnu-jar@$VNU_VERSION" --no-audit --no-fund --loglevel=error
fi

. "$root/scripts/icaljs.env"
if [ ! -f "$ICALJS_MODULE" ]; then
  echo "Installing the iCalendar parser ical.js@$ICALJS_VERSION into $ICALJS_HOME"
  mkdir -p "$ICALJS_HOME"
  npm install --prefix "$ICALJS_HOME" "ical.js@$ICALJS_VERSION" --no-audit --no-fund --loglevel=error
fi

. "$root/scripts/jayson.env"
if [ ! -f "$JAYSON_MODULE" ]; then
  echo "Installing the JSON-RPC client jayson@$JAYSON_VERSION into $JAYSON_HOME"
  mkdir -p "$JAYSON_HOME"
  npm install --prefix "$JAYSON_HOME" "jayson@$JAYSON_VERSION" --no-audit --no-fund --loglevel=error
fi

. "$root/scripts/postalmime.env"
if [ ! -f "$POSTALMIME_MODULE" ]; then
  echo "Installing the mail parser postal-mime@$POSTALMIME_VERSION into $POSTALMIME_HOME"
  mkdir -p "$POSTALMIME_HOME"
  npm install --prefix "$POSTALMIME_HOME" "postal-mime@$POSTALMIME_VERSION" --no-audit --no-fund --loglevel=error
fi

. "$root/scripts/playwright.env"
if [ ! -f "$PLAYWRIGHT_MODULE" ]; then
  echo "Installing the browser driver playwright-core@$PLAYWRIGHT_VERSION into $PLAYWRIGHT_HOME"
  mkdir -p "$PLAYWRIGHT_HOME"
  npm install --prefix "$PLAYWRIGHT_HOME" "playwright-core@$PLAYWRIGHT_VERSION" --no-audit --no-fund --loglevel=error
fi
