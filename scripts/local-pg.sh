#!/usr/bin/env bash
# A private PostgreSQL 15 cluster under .local/ for `make run`.
#   local-pg.sh start   starts it (initdb on first use) and prints its settings
#                       as shell assignments (DB_HOST=... DB_PORT=... ...)
#   local-pg.sh stop    stops it; the data stays
# PostgreSQL refuses to run as root, so as root the cluster belongs to the
# postgres user.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=/usr/lib/postgresql/15/bin
root=$PWD/.local
data=$root/pgdata
port=${TENVAR_LOCAL_PG_PORT:-54329}

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

case "${1:-}" in
start)
    mkdir -p "$root"
    if [ ! -f "$root/pg-password" ]; then
        (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$root/pg-password")
    fi
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$root/pg-password"
    fi
    if [ ! -f "$data/PG_VERSION" ]; then
        mkdir -p "$data"
        [ "$(id -u)" -eq 0 ] && chown postgres "$data"
        as_owner "$bin/initdb" -D "$data" -U tenvar --pwfile="$root/pg-password" \
            --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
            >"$root/initdb.log" 2>&1 || { cat "$root/initdb.log" >&2; exit 1; }
    fi
    if ! as_owner "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
        as_owner "$bin/pg_ctl" -D "$data" -s -w -l "$data/server.log" \
            -o "-p $port -c listen_addresses=127.0.0.1 -k $data" start >&2
    fi
    password=$(cat "$root/pg-password")
    if ! PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U tenvar -d postgres -tAc \
        "SELECT 1 FROM pg_database WHERE datname = 'tenvar'" | grep -q 1; then
        PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U tenvar -d postgres -qc "CREATE DATABASE tenvar" >&2
    fi
    printf 'export DB_HOST=127.0.0.1 DB_PORT=%s DB_USER=tenvar DB_PASS=%s DB_NAME=tenvar DB_SSLMODE=disable\n' \
        "$port" "$password"
    ;;
stop)
    if [ -f "$data/PG_VERSION" ]; then
        as_owner "$bin/pg_ctl" -D "$data" -m fast stop >/dev/null 2>&1 || true
    fi
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
