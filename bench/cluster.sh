#!/usr/bin/env bash
# The books listing and the article listing driven by wrk, in one run:
#   1. one instance, straight to PostgreSQL (no HAProxy, no PgBouncer);
#   2. HAProxy -> 1 instance -> PgBouncer -> PostgreSQL (scripts/cluster.sh, N=1);
#   3. HAProxy -> 2 instances -> PgBouncer -> PostgreSQL (N=2).
# For each: requests per second, p50, p99, and the connections PostgreSQL has
# open to the bench database at the end of the run. On a machine with few
# cores this shows the cost of the extra hops, not scaling.
# Usage: bench/cluster.sh
# Settings (environment): BENCH_DURATION (s, 10), BENCH_CONNECTIONS (32), BENCH_THREADS (2),
# BENCH_BOOKS (200), BENCH_ARTICLES (10), BENCH_PORT (18190; the cluster uses the
# next ports up), DB_MAX_CONNS (20), CLUSTER_POOL_SIZE (20), TENVAR_BIN
# (build-release/tenvar, built when missing), DB_* (without DB_HOST the local
# cluster of scripts/local-pg.sh is started and stopped).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${BENCH_DURATION:-10}
connections=${BENCH_CONNECTIONS:-32}
threads=${BENCH_THREADS:-2}
books=${BENCH_BOOKS:-200}
articles=${BENCH_ARTICLES:-10}
port=${BENCH_PORT:-18190}
bin=${TENVAR_BIN:-$root/build-release/tenvar}
bench_db=tenvar_bench_cluster

# Bench-only tool; deliberately not in scripts/setup.sh.
command -v wrk >/dev/null || apt-get install -y --no-install-recommends wrk >/dev/null

tmp=$(mktemp -d)
server_pid=""
cluster_pid=""
started_pg=0
cleanup() {
    local status=$?
    set +e
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$cluster_pid" ] && kill "$cluster_pid" 2>/dev/null && wait "$cluster_pid" 2>/dev/null
    [ "$status" != 0 ] && tail -20 "$tmp"/*.log >&2
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

source bench/lib.sh

if [ ! -x "$bin" ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build-release -j2 tenvar >/dev/null
fi
if [ -z "${DB_HOST:-}" ]; then
    started_pg=1
    pg_settings=$(bash scripts/local-pg.sh start)
    eval "$pg_settings"
fi
export PGPASSWORD=$DB_PASS
sql() { timeout 300 psql -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -v ON_ERROR_STOP=1 -qtA "$@"; }
sql -d postgres -c "DROP DATABASE IF EXISTS $bench_db" -c "CREATE DATABASE $bench_db"
export DB_NAME=$bench_db
export SECRET_KEY="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"

# ---- 1. one instance straight to PostgreSQL; it also migrates the database -----
for v in DB_HOST DB_PORT DB_USER DB_PASS DB_NAME DB_SSLMODE SECRET_KEY; do
    printf '%s="%s"\n' "$v" "${!v:-}"
done >"$tmp/.env"
(cd "$tmp" && PORT=$port exec "$bin") >"$tmp/direct.log" 2>&1 &
server_pid=$!
wait_for_port 127.0.0.1 "$port" 60

curl -fsS -X POST "http://127.0.0.1:$port/tenvar/auth/register" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' >/dev/null
token=$(curl -fsS -X POST "http://127.0.0.1:$port/tenvar/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' | sed 's/.*"token":"\([^"]*\)".*/\1/')
sql -d "$bench_db" <<SQL
INSERT INTO books (author, title, publisher)
    SELECT 'Author ' || g, 'Title ' || g, 'Publisher ' || (g % 10) FROM generate_series(1, $books) g;
INSERT INTO articles (username, name, authors, "use", description)
    SELECT 'bench', 'Article ' || g, 'A. Author', 'reading', repeat('words ', 40) FROM generate_series(1, $articles) g;
SQL

backends() {
    sql -d postgres -c "SELECT count(*) FROM pg_stat_activity WHERE datname = '$bench_db' AND backend_type = 'client backend'"
}
measure() {  # label base-url
    local label=$1 out path
    for path in /tenvar/books /tenvar/articles; do
        # A short warm-up, so every connection pool is open before the clock starts.
        timeout 30 wrk -t"$threads" -c"$connections" -d2s -H "Authorization: Bearer $token" "$2$path" >/dev/null
        out=$(timeout $((duration + 30)) wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
            -H "Authorization: Bearer $token" "$2$path")
        printf '%-24s %-18s %9s req/s   p50 %-9s p99 %-9s  PostgreSQL connections: %s\n' "$label" "$path" \
            "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" \
            "$(awk '$1 == "50%" {print $2}' <<<"$out")" \
            "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
            "$(backends)"
        if grep -q 'Non-2xx' <<<"$out"; then echo "  $(grep 'Non-2xx' <<<"$out")"; fi
    done
}

echo "wrk: $threads threads, $connections connections, ${duration}s each, on $(nproc) cores shared with everything"
echo "each instance: DB_MAX_CONNS=${DB_MAX_CONNS:-20}; PgBouncer: at most ${CLUSTER_POOL_SIZE:-20} connections"
measure "1 instance, direct" "http://127.0.0.1:$port"
kill "$server_pid"
wait "$server_pid" || true
server_pid=""

# ---- 2 and 3. through HAProxy and PgBouncer -----------------------------------------
for n in 1 2; do
    front=$((port + 1))
    N=$n CLUSTER_DIR=$tmp/cluster CLUSTER_BIND=127.0.0.1 CLUSTER_PORT=$front CLUSTER_STATS_PORT=$((port + 2)) \
        CLUSTER_POOLER_PORT=$((port + 3)) CLUSTER_PORTS="$(seq -s ' ' $((port + 11)) $((port + 10 + n)))" \
        CLUSTER_ADMIN_PORTS="$(seq -s ' ' $((port + 21)) $((port + 20 + n)))" TENVAR_BIN=$bin \
        bash scripts/cluster.sh >"$tmp/cluster-$n.log" 2>&1 &
    cluster_pid=$!
    for _ in $(seq 1200); do
        grep -qs 'cluster: serving on' "$tmp/cluster-$n.log" && break
        kill -0 "$cluster_pid" 2>/dev/null || { cat "$tmp/cluster-$n.log" >&2; exit 1; }
        sleep 0.1
    done
    grep -q 'cluster: serving on' "$tmp/cluster-$n.log" || { echo "the cluster did not start" >&2; exit 1; }
    measure "HAProxy, $n instance(s)" "http://127.0.0.1:$front"
    kill "$cluster_pid"
    wait "$cluster_pid" || true
    cluster_pid=""
done
