#!/usr/bin/env bash
# A soak of mixed traffic (bench/soak.py) against a Release server on a
# database of its own, with a fake search service on loopback: resident memory
# and open files every SOAK_SAMPLE seconds, then the growth after the warm-up
# and whether the open files came back.
# Usage: bench/soak.sh      settings: SOAK_MINUTES (30), SOAK_CLIENTS (8),
#                           SOAK_SAMPLE (10), SOAK_PORT (18096), SOAK_SCHOLAR_PORT
#                           (18097); DB_* as for the server (without DB_HOST the
#                           local cluster of scripts/local-pg.sh is started and stopped)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${SOAK_MINUTES:-30}
server_port=${SOAK_PORT:-18096}
scholar_port=${SOAK_SCHOLAR_PORT:-18097}
soak_db=tenvar_soak

tmp=$(mktemp -d)
server_pid=""
scholar_pid=""
started_pg=0
cleanup() {
    set +e
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$scholar_pid" ] && kill "$scholar_pid" 2>/dev/null && wait "$scholar_pid" 2>/dev/null
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

source bench/lib.sh

server=${TENVAR_BIN:-$root/build-release/tenvar}  # another build's server binary, if given
if [ -z "${TENVAR_BIN:-}" ] && [ ! -x build-release/tenvar ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build-release -j2 tenvar >/dev/null
fi
if [ -z "${DB_HOST:-}" ]; then
    eval "$(bash scripts/local-pg.sh start)"
    started_pg=1
fi
PGPASSWORD=$DB_PASS timeout 60 psql -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -d postgres -v ON_ERROR_STOP=1 -qtA \
    -c "DROP DATABASE IF EXISTS $soak_db" -c "CREATE DATABASE $soak_db"

scholar_pid=$(start_fake_scholar "$tmp/scholar" "$scholar_port")

{
    for v in DB_HOST DB_PORT DB_USER DB_PASS DB_SSLMODE; do echo "$v=${!v:-}"; done
    echo "DB_NAME=$soak_db"
    echo "SECRET_KEY=soak-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    echo "SCHOLAR_BASE_URL=http://127.0.0.1:$scholar_port"
} >"$tmp/.env"
(cd "$tmp" && DB_NAME=$soak_db PORT=$server_port exec "$server") >/dev/null 2>"$tmp/server.err" &
server_pid=$!
wait_for_port 127.0.0.1 "$scholar_port"
wait_for_port 127.0.0.1 "$server_port"

python3 bench/soak.py 127.0.0.1 "$server_port" "$server_pid" $((minutes * 60)) "${SOAK_CLIENTS:-8}" "${SOAK_SAMPLE:-10}"
