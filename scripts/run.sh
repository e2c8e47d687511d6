#!/usr/bin/env bash
# Serves on port 8080 in the foreground. Unless a database is configured (DB_HOST
# in the environment, or in a .env that this script did not write) it runs a
# private PostgreSQL cluster (scripts/local-pg.sh) for as long as the server
# runs; its data stays for next time. The first such run writes a .env for that
# cluster; later runs know that .env by the cluster's password in it and start
# the cluster again. TENVAR_BIN names another server binary than the Release build.
set -euo pipefail
cd "$(dirname "$0")/.."

server=${TENVAR_BIN:-./build-release/tenvar}

# A .env that this script wrote, still pointing at the private cluster: its
# password is the cluster's own, which nothing else knows.
env_is_ours() {
    [ -f .env ] && [ -f .local/pg-password ] && grep -qxF 'DB_HOST=127.0.0.1' .env &&
        grep -qxF "DB_PASS=$(cat .local/pg-password)" .env
}

db_configured() {
    [ -n "${DB_HOST:-}" ] && return 0
    env_is_ours && return 1
    [ -f .env ] && grep -qE '^[[:space:]]*(export[[:space:]]+)?DB_HOST[[:space:]]*=' .env
}

if ! db_configured; then
    trap 'bash scripts/local-pg.sh stop' EXIT
    # Its settings reach the server through the environment, which wins over .env.
    settings=$(bash scripts/local-pg.sh start) || exit 1
    eval "$settings"
    if [ ! -f .env ]; then
        umask 077
        cat > .env <<ENV
DB_HOST=$DB_HOST
DB_PORT=$DB_PORT
DB_USER=$DB_USER
DB_PASS=$DB_PASS
DB_NAME=$DB_NAME
DB_SSLMODE=$DB_SSLMODE
SECRET_KEY=$(head -c 32 /dev/urandom | base64 | tr -d '/+=\n')
WEB_APP=on
ENV
        echo "wrote .env for the local database"
    fi
fi

if [ "${WEB_APP:-}" = on ] || { [ -z "${WEB_APP:-}" ] && grep -qE '^[[:space:]]*WEB_APP[[:space:]]*=[[:space:]]*on[[:space:]]*$' .env 2>/dev/null; }; then
    echo "web app: http://127.0.0.1:${PORT:-8080}/app/"
fi

# In the foreground, so Ctrl-C reaches the server (a background job of a
# script would ignore it); the EXIT trap then stops the cluster.
"$server" || true
