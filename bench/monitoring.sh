#!/usr/bin/env bash
# What the monitoring listener costs the main port: the same Release build
# served twice on one database, with ADMIN_PORT and without, driven in turn by
# wrk on the guard-404 (GET /tenvar/elsewhere with a valid token: both CORS
# layers, the debug block, the guard, the not-found answer) and on GET
# /tenvar/books; while the metered server is driven, its /metrics is scraped
# every second, as Prometheus would. Prints req/s of each and the difference.
# Usage: bench/monitoring.sh
# Settings (environment): BENCH_DURATION (s, 10), BENCH_CONNECTIONS (32), BENCH_THREADS (2),
# BENCH_ROUNDS (2: each pair measured this many times, alternating), BENCH_PORT (18100:
# the plain server; +1 the metered one, +2 its monitoring port), DB_* as for the server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${BENCH_DURATION:-10}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}
rounds=${BENCH_ROUNDS:-2}
plain_port=${BENCH_PORT:-18100}
metered_port=$((plain_port + 1))
admin_port=$((plain_port + 2))
bench_db=tenvar_bench_monitoring

# Bench-only tool; deliberately not in scripts/setup.sh.
command -v wrk >/dev/null || apt-get install -y --no-install-recommends wrk >/dev/null

tmp=$(mktemp -d)
pids=()
started_pg=0
cleanup() {
    set +e
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

source bench/lib.sh

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-release -j2 tenvar >/dev/null

if [ -z "${DB_HOST:-}" ]; then
    eval "$(bash scripts/local-pg.sh start)"
    started_pg=1
fi
export PGPASSWORD=$DB_PASS
sql() { timeout 300 psql -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -v ON_ERROR_STOP=1 -qtA "$@"; }
sql -d postgres -c "DROP DATABASE IF EXISTS $bench_db" -c "CREATE DATABASE $bench_db"

secret="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
{
    for v in DB_HOST DB_PORT DB_USER DB_PASS DB_SSLMODE; do echo "$v=${!v:-}"; done
    echo "DB_NAME=$bench_db"
    echo "SECRET_KEY=$secret"
} >"$tmp/.env"
(cd "$tmp" && DB_NAME=$bench_db PORT=$plain_port exec "$root/build-release/tenvar") >"$tmp/plain.log" 2>&1 &
pids+=($!)
wait_for_port 127.0.0.1 "$plain_port"
(cd "$tmp" && DB_NAME=$bench_db PORT=$metered_port ADMIN_PORT=$admin_port exec "$root/build-release/tenvar") \
    >"$tmp/metered.log" 2>&1 &
pids+=($!)
wait_for_port 127.0.0.1 "$metered_port"
wait_for_port 127.0.0.1 "$admin_port"
sql -d "$bench_db" -c "INSERT INTO books (title, author, publisher) SELECT 'Book ' || g, 'An Author', 'A Press' FROM generate_series(1, 20) g" \
    >/dev/null

b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
signing_input="$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"username":"bench"}' \
    $(($(date +%s) + 3600)) | b64url)"
token="$signing_input.$(printf '%s' "$signing_input" | openssl dgst -sha256 -hmac "$secret" -binary | b64url)"

rate() {  # port path
    timeout $((duration + 30)) wrk -t"$threads" -c"$connections" -d"${duration}s" \
        -H "Authorization: Bearer $token" "http://127.0.0.1:$1$2" | awk '/^Requests\/sec/ {print $2}'
}

scrape_while() {  # command...: scrapes /metrics every second while the command runs
    (while sleep 1; do curl -s -o /dev/null "http://127.0.0.1:$admin_port/metrics"; done) &
    local scraper=$!
    "$@"
    kill "$scraper" 2>/dev/null
    wait "$scraper" 2>/dev/null || true
}

echo "wrk: $threads threads, $connections connections, ${duration}s each, $rounds rounds, on $(nproc) cores shared with the servers"
for path in /tenvar/elsewhere /tenvar/books; do
    rate "$plain_port" "$path" >/dev/null  # warm both: connections open, pages faulted in
    rate "$metered_port" "$path" >/dev/null
    plain_sum=0
    metered_sum=0
    for _ in $(seq "$rounds"); do
        plain=$(rate "$plain_port" "$path")
        metered=$(scrape_while rate "$metered_port" "$path")
        plain_sum=$(awk -v a="$plain_sum" -v b="$plain" 'BEGIN {print a + b}')
        metered_sum=$(awk -v a="$metered_sum" -v b="$metered" 'BEGIN {print a + b}')
    done
    awk -v p="$plain_sum" -v m="$metered_sum" -v n="$rounds" -v path="$path" 'BEGIN {
        printf "%-20s without ADMIN_PORT %10.0f req/s   with %10.0f req/s   %+.1f%%\n", path, p / n, m / n, (m - p) / p * 100
    }'
done
