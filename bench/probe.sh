#!/usr/bin/env bash
# Hostile traffic against a Release server on a database of its own, through
# bench/probe.py: stalled uploads, stalled heads, list amplification, targets
# that dodge the token guard, chunk lines and trailers that never end, readers
# that never read, a frozen database, bodies announced large and trickled,
# password guessing and (with
# PROBE_SEARCH=1) title searches matching PROBE_SEARCH_ARTICLES (1,000,000)
# articles. Prints the server's resident memory, its open database connections
# and how well-behaved clients were served meanwhile. The server starts with a soft open-file limit
# of 1,024, as from a default login, to show that it raises it itself.
# Usage: bench/probe.sh        settings: see bench/probe.py; PROBE_PORT (18095); TENVAR_BIN;
#                              DB_* as for the server (without DB_HOST the local
#                              cluster of scripts/local-pg.sh is started and stopped)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
server_port=${PROBE_PORT:-18095}
scholar_port=${PROBE_SCHOLAR_PORT:-18098}
probe_db=tenvar_probe

tmp=$(mktemp -d)
server_pid=""
scholar_pid=""
started_pg=0
cleanup() {
    local status=$?
    set +e
    [ "$status" != 0 ] && [ -f "$tmp/server.log" ] && tail -20 "$tmp/server.log" >&2
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$scholar_pid" ] && kill "$scholar_pid" 2>/dev/null && wait "$scholar_pid" 2>/dev/null
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

server=${TENVAR_BIN:-$root/build-release/tenvar}  # another build's server binary, if given
if [ -z "${TENVAR_BIN:-}" ] && [ ! -x build-release/tenvar ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build-release -j2 tenvar >/dev/null
fi
if [ -z "${DB_HOST:-}" ]; then
    eval "$(bash scripts/local-pg.sh start)"
    started_pg=1
fi
export PGPASSWORD=$DB_PASS
sql() { timeout 900 psql -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -v ON_ERROR_STOP=1 -qtA "$@"; }
sql -d postgres -c "DROP DATABASE IF EXISTS $probe_db" -c "CREATE DATABASE $probe_db"

{
    for v in DB_HOST DB_PORT DB_USER DB_PASS DB_SSLMODE; do echo "$v=${!v:-}"; done
    echo "DB_NAME=$probe_db"
    echo "SECRET_KEY=probe-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    echo "SCHOLAR_BASE_URL=http://127.0.0.1:$scholar_port"  # no traffic leaves the machine
    # A small pool shows readers that never read taking it; the statement
    # deadline alone bounds every wait on the frozen database (DB_CONNECT_TIMEOUT
    # keeps its default); a short send deadline ends the stalled readers within
    # the attack's hold.
    echo "DB_MAX_CONNS=${PROBE_POOL:-10}"
    echo "DB_STATEMENT_TIMEOUT=1"
    echo "SEND_TIMEOUT=${PROBE_SEND_TIMEOUT:-20}"
} >"$tmp/.env"
source bench/lib.sh
scholar_pid=$(start_fake_scholar "$tmp/scholar" "$scholar_port")
wait_for_port 127.0.0.1 "$scholar_port"
(cd "$tmp" && ulimit -Sn 1024 && DB_NAME=$probe_db PORT=$server_port exec "$server") >"$tmp/server.log" 2>&1 &
server_pid=$!
wait_for_port 127.0.0.1 "$server_port"

base=http://127.0.0.1:$server_port/tenvar
account='{"username":"probe","password":"probe-password"}'
curl -sf -X POST "$base/auth/register" -H 'Content-Type: application/json' -d "$account" >/dev/null
token=$(curl -sf -X POST "$base/auth/login" -H 'Content-Type: application/json' -d "$account" |
    sed 's/.*"token":"\([^"]*\)".*/\1/')
article=$(curl -sf -X POST "$base/articles/create" -H 'Content-Type: application/json' \
    -H "Authorization: Bearer $token" -d '{"name":"probe","authors":"a","use":"u","description":"d"}' |
    sed 's/.*"id":\([0-9]*\).*/\1/')
if [ "${PROBE_SEARCH:-0}" = 1 ]; then
    articles=${PROBE_SEARCH_ARTICLES:-1000000}
    echo "seeding $articles articles for the search"
    sql -d "$probe_db" -c "INSERT INTO articles (username, name, authors, \"use\", description)
        SELECT 'probe', 'title ' || g, 'author', 'use', 'description' FROM generate_series(1, $articles) g"
fi
# Rows enough for listings of a few MiB, for the readers that never read.
sql -d "$probe_db" -c "INSERT INTO articles (username, name, authors, \"use\", description)
    SELECT 'probe', 'listing ' || g, 'author', 'use', repeat('d', 1000) FROM generate_series(1, 4000) g"
PGDATABASE=$probe_db PGHOST=$DB_HOST PGPORT=$DB_PORT PGUSER=$DB_USER \
    python3 bench/probe.py 127.0.0.1 "$server_port" "$server_pid" "$token" "$article" | tee "$tmp/probe.out"
