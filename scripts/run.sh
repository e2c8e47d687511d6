#!/usr/bin/env bash
# Serves on port 8080 in the foreground. Without a configured database (no
# DB_HOST in the environment or in .env) it runs a private PostgreSQL cluster
# under .local/ for as long as the server runs; its data stays for next time.
set -euo pipefail
cd "$(dirname "$0")/.."

db_configured() {
    [ -n "${DB_HOST:-}" ] && return 0
    [ -f .env ] && grep -qE '^[[:space:]]*(export[[:space:]]+)?DB_HOST[[:space:]]*=' .env
}

if ! db_configured; then
    eval "$(bash scripts/local-pg.sh start)"
    trap 'bash scripts/local-pg.sh stop' EXIT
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
./build-release/tenvar || true
