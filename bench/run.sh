#!/usr/bin/env bash
# Load figures for the HTTP layer, all on loopback and bounded in time:
#   1. GET /elsewhere (the 404 answer) driven by wrk: req/s, p50, p99;
#   2. the same against nginx answering a fixed 404 on another port;
#   3. 10,000 idle keep-alive connections: the server's RSS before and after.
# Usage: bench/run.sh                 build Release if needed and start build-release/tenvar
#        bench/run.sh HOST:PORT [PID] measure a server that is already running
#                                     (RSS only when its PID is given)
# Settings (environment): BENCH_DURATION (s, 10), BENCH_CONNECTIONS (64), BENCH_THREADS (2),
# BENCH_IDLE (10000), BENCH_PORT (18080), BENCH_NGINX_PORT (18081); DB_* as for the server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${BENCH_DURATION:-10}
connections=${BENCH_CONNECTIONS:-64}
threads=${BENCH_THREADS:-2}
idle=${BENCH_IDLE:-10000}
server_port=${BENCH_PORT:-18080}
nginx_port=${BENCH_NGINX_PORT:-18081}

# Bench-only tools; deliberately not in scripts/setup.sh.
if ! command -v wrk >/dev/null || ! [ -x /usr/sbin/nginx ]; then
    apt-get install -y --no-install-recommends wrk nginx >/dev/null
fi

tmp=$(mktemp -d)
server_pid=""
nginx_pid=""
started_pg=0
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

source bench/lib.sh

rss() { [ -n "$1" ] && awk '/^VmRSS/ {print $2 " " $3}' "/proc/$1/status" || echo "n/a (no PID)"; }

if [ $# -ge 1 ]; then
    target=$1
    pid=${2:-}
else
    if [ ! -x build-release/tenvar ]; then
        cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        ninja -C build-release -j2 tenvar
    fi
    if [ -z "${DB_HOST:-}" ] && [ -f scripts/local-pg.sh ]; then
        eval "$(bash scripts/local-pg.sh start)"
        started_pg=1
    fi
    # The server reads .env from its working directory: give it one of its own.
    {
        for v in DB_HOST DB_PORT DB_USER DB_PASS DB_NAME DB_SSLMODE; do echo "$v=${!v:-}"; done
        echo "SECRET_KEY=bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    } >"$tmp/.env"
    (cd "$tmp" && ulimit -n "$(ulimit -Hn)" && PORT=$server_port exec "$root/build-release/tenvar") >"$tmp/server.log" 2>&1 &
    server_pid=$!
    pid=$server_pid
    target=127.0.0.1:$server_port
fi
wait_for_port "${target%:*}" "${target##*:}"

start_nginx "$nginx_port" "text/plain; charset=utf-8" '        location / { return 404 "Cannot GET /elsewhere"; }'

measure() {  # label url
    local out
    out=$(timeout $((duration + 30)) wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$2")
    printf '%-24s %10s req/s   p50 %-9s p99 %-9s (%s)\n' "$1" \
        "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" \
        "$(awk '$1 == "50%" {print $2}' <<<"$out")" \
        "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
        "$(awk '/requests in/ {print $1 " requests"}' <<<"$out")"
}

echo "wrk: $threads threads, $connections connections, ${duration}s each, on $(nproc) cores shared with the servers"
measure "tenvar GET /elsewhere" "http://$target/elsewhere"
measure "nginx fixed 404" "http://127.0.0.1:$nginx_port/elsewhere"

echo "idle keep-alive connections: $idle"
echo "  server RSS before: $(rss "$pid")"
mkfifo "$tmp/idle-in"
(ulimit -n "$(ulimit -Hn)" && exec timeout 300 python3 bench/idle_connections.py "${target%:*}" "${target##*:}" "$idle") \
    <"$tmp/idle-in" >"$tmp/idle-out" &
helper=$!
exec 3>"$tmp/idle-in"
for _ in $(seq 1200); do
    grep -q '^ready' "$tmp/idle-out" 2>/dev/null && break
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
done
echo "  helper: $(head -1 "$tmp/idle-out" 2>/dev/null || echo 'failed')"
echo "  server RSS with them open: $(rss "$pid")"
echo >&3
exec 3>&-
wait "$helper" || true
echo "  after the idle period: $(tail -1 "$tmp/idle-out")"
