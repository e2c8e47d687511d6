#!/usr/bin/env bash
# The throwaway PostgreSQL 15 cluster of the test suite.
#   test-pg.sh start DIR PORT   a fresh cluster in DIR on 127.0.0.1:PORT
#   test-pg.sh stop DIR         stops it and removes DIR
#   test-pg.sh halt DIR         stops it and keeps DIR (a database that went down)
#   test-pg.sh resume DIR       starts a halted cluster again
# The superuser is tenvar with the password "tenvar test" (a space on purpose:
# the server must pass it to libpq intact). As root the cluster belongs to the
# postgres user, since PostgreSQL refuses to run as root.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
dir=${2:?usage: $0 start|stop DIR [PORT]}

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop() {
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

case "$1" in
start)
    port=${3:?port}
    stop
    mkdir -p "$dir/data"
    printf 'tenvar test\n' > "$dir/password"
    [ "$(id -u)" -eq 0 ] && chown -R postgres "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U tenvar --pwfile="$dir/password" --auth=scram-sha-256 \
        -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bin/pg_ctl" -D "$dir/data" -s -w -l "$dir/server.log" \
        -o "-p $port -c listen_addresses=127.0.0.1 -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
        start || { cat "$dir/server.log" >&2; exit 1; }
    ;;
stop)
    stop
    ;;
halt)
    as_owner "$bin/pg_ctl" -D "$dir/data" -s -m fast -w stop
    ;;
resume)
    as_owner "$bin/pg_ctl" -D "$dir/data" -s -w -l "$dir/server.log" start
    ;;
*)
    echo "usage: $0 start|stop|halt|resume DIR [PORT]" >&2
    exit 2
    ;;
esac
