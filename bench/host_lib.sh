# Sourced by the bench scripts (which set root and work): a tolvo-host on a
# new data directory with the samples and an administrator whose password is
# new each run; anonymous requests allowed, no log rotation (answers are
# counted from the log). start_host sets password, port, host and host_pid; the
# host is that of $build when the script set it, else of build/.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_host() {
  password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  port=$(free_port)
  local from=${build:-$root/build}
  TOLVO_ADMIN_PASSWORD=$password "$from/host/tolvo-host" --data "$work/data" --port "$port" \
    --filter "$from/src/libkorbanetolvo.so" >"$work/host.out" 2>/dev/null &
  host_pid=$!
  for _ in $(seq 300); do grep -q "Listening on" "$work/host.out" 2>/dev/null && break; sleep 0.1; done
  grep -q "Listening on" "$work/host.out" || { echo "the host did not start" >&2; exit 1; }
  printf 'KorbaneDSAPIAllowAnonymous=1\nTolvoLogMaxSize=0\n' >>"$work/data/vadav.ini"
  host=http://127.0.0.1:$port
}
