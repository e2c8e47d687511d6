#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for `make run`.
#   local-pg.sh start   starts it (initdb on first use) and prints its settings
#                       as shell assignments (DB_HOST=... DB_PORT=... ...)
#   local-pg.sh stop    stops it; the data stays
#   local-pg.sh remove  stops it and deletes its data
# The data lives under .local/. PostgreSQL refuses to run as root, so as root
# the cluster belongs to the postgres user; when that user cannot reach .local/
# (a clone inside root's home folder), the data goes to a folder of its own in
# the postgres user's home, and .local/pgdata-location says which.
set -euo pipefail
cd "$(dirname "$0")/.."

PATH=$PATH:/usr/sbin:/sbin  # runuser
bin=/usr/lib/postgresql/15/bin
root=$PWD/.local
port=${TENVAR_LOCAL_PG_PORT:-54329}

is_root() { [ "$(id -u)" -eq 0 ]; }

# From / as root: the postgres user may not be able to enter this folder.
as_owner() {
    if is_root; then
        (cd / && runuser -u postgres -- "$@")
    else
        "$@"
    fi
}

# Where the data lives: decided on first use, the same on every later one.
data_dir() {
    if [ -f "$root/pgdata-location" ]; then
        cat "$root/pgdata-location"
    elif ! is_root || as_owner test -x "$root"; then
        echo "$root/pgdata"
    else
        local home
        home=$(getent passwd postgres | cut -d: -f6)
        echo "$home/tenvar-local/$(basename "$PWD")-$(printf '%s' "$PWD" | md5sum | cut -c1-12)"
    fi
}

case "${1:-}" in
start)
    mkdir -p "$root"
    data=$(data_dir)
    if [ ! -f "$root/pg-password" ]; then
        (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' > "$root/pg-password")
    fi
    if [ ! -f "$data/PG_VERSION" ]; then
        if is_root; then
            mkdir -p "$data"
            chown postgres "$data"
            if ! as_owner test -w "$data"; then
                echo "local-pg: the postgres user cannot reach $data; clone the project into a folder it can enter (say /srv) or set DB_HOST" >&2
                exit 1
            fi
            [ "$data" = "$root/pgdata" ] || echo "$data" > "$root/pgdata-location"
        else
            mkdir -p "$data"
        fi
        # A copy of the password that the cluster's owner can read, for initdb only.
        pwfile=$(as_owner mktemp)
        cat "$root/pg-password" > "$pwfile"
        as_owner "$bin/initdb" -D "$data" -U tenvar --pwfile="$pwfile" \
            --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
            >"$root/initdb.log" 2>&1 || { rm -f "$pwfile"; cat "$root/initdb.log" >&2; exit 1; }
        rm -f "$pwfile"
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
stop | remove)
    data=$(data_dir)
    if [ -f "$data/PG_VERSION" ]; then
        as_owner "$bin/pg_ctl" -D "$data" -m fast stop >/dev/null 2>&1 || true
    fi
    if [ "$1" = remove ]; then
        rm -rf "$data" "$root/pgdata-location"
    fi
    ;;
*)
    echo "usage: $0 start|stop|remove" >&2
    exit 2
    ;;
esac
