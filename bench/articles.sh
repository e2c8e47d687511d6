#!/usr/bin/env bash
# GET /tenvar/articles for a caller with 10 articles of 3 links, 3 quotes and
# 3 flashcards each, among BENCH_OTHERS (10,000) articles of other users, driven
# by wrk; beside it, in the same run, pgbench sending the same four queries (the
# article query, then the three item queries in one pipeline, as the store sends
# them) with as many clients: the database's own ceiling on this machine.
# Usage: bench/articles.sh
# Settings (environment): BENCH_DURATION (s, 10), BENCH_CONNECTIONS (16: wrk
# connections and pgbench clients), BENCH_THREADS (2), BENCH_OTHERS (10000),
# BENCH_OTHER_ITEMS (3 links, quotes and flashcards per other article),
# BENCH_PORT (18090), DB_* as for the server (without DB_HOST the local cluster
# of scripts/local-pg.sh is started and stopped).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${BENCH_DURATION:-10}
clients=${BENCH_CONNECTIONS:-16}
threads=${BENCH_THREADS:-2}
others=${BENCH_OTHERS:-10000}
other_items=${BENCH_OTHER_ITEMS:-3}
server_port=${BENCH_PORT:-18090}
bench_db=tenvar_bench_articles

# Bench-only tool; deliberately not in scripts/setup.sh.
command -v wrk >/dev/null || apt-get install -y --no-install-recommends wrk >/dev/null

tmp=$(mktemp -d)
server_pid=""
started_pg=0
cleanup() {
    local status=$?
    set +e  # a killed server's exit status must not end the clean-up early
    [ "$status" != 0 ] && [ -f "$tmp/server.log" ] && tail -20 "$tmp/server.log" >&2
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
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

# The server migrates the fresh database at start. It reads .env from its working
# directory, and settings already in its environment win over the file.
secret="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
{
    for v in DB_HOST DB_PORT DB_USER DB_PASS DB_SSLMODE; do echo "$v=${!v:-}"; done
    echo "DB_NAME=$bench_db"
    echo "SECRET_KEY=$secret"
} >"$tmp/.env"
(cd "$tmp" && DB_NAME=$bench_db PORT=$server_port exec "$root/build-release/tenvar") >"$tmp/server.log" 2>&1 &
server_pid=$!
wait_for_port 127.0.0.1 "$server_port"

sql -d "$bench_db" <<SQL
INSERT INTO users (username) SELECT 'user' || g FROM generate_series(1, 1000) g;
INSERT INTO users (username) VALUES ('caller');
INSERT INTO articles (username, name, authors, "use", description)
    SELECT 'user' || (1 + g % 1000), 'Article ' || g, 'A. Author, B. Author', 'reading', repeat('words ', 40)
    FROM generate_series(1, $others) g;
INSERT INTO articles (username, name, authors, "use", description)
    SELECT 'caller', 'Mine ' || g, 'A. Author, B. Author', 'reading', repeat('words ', 40)
    FROM generate_series(1, 10) g;
INSERT INTO article_links (article_id, is_main, link)
    SELECT a.id, k = 1, 'https://example.org/paper/' || a.id || '/' || k
    FROM articles a, generate_series(1, 3) k WHERE a.username = 'caller' OR k <= $other_items;
INSERT INTO article_quotes (article_id, group_num, priority, fact)
    SELECT a.id, k, k, 'A fact worth keeping, number ' || k
    FROM articles a, generate_series(1, 3) k WHERE a.username = 'caller' OR k <= $other_items;
INSERT INTO article_flashcards (article_id, answer, question)
    SELECT a.id, 'The answer', 'Question ' || k || '?'
    FROM articles a, generate_series(1, 3) k WHERE a.username = 'caller' OR k <= $other_items;
SQL
sql -d "$bench_db" -c "VACUUM ANALYZE"
indexes=$(sql -d "$bench_db" -c "SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes
    WHERE schemaname = current_schema() AND indexname LIKE 'idx\_%'")

# An access token for the caller, signed HS256 like the server's own.
b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
signing_input="$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"username":"caller"}' \
    $(($(date +%s) + 3600)) | b64url)"
token="$signing_input.$(printf '%s' "$signing_input" | openssl dgst -sha256 -hmac "$secret" -binary | b64url)"

# One request first: the answer must be the caller's ten articles with their items.
python3 - "$server_port" "$token" <<'PY'
import json, sys, urllib.request
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/tenvar/articles",
                             headers={"Authorization": "Bearer " + sys.argv[2]})
articles = json.load(urllib.request.urlopen(req, timeout=30))
assert len(articles) == 10, len(articles)
assert all(len(a[k]) == 3 for a in articles for k in ("Links", "Quotes", "Flashcards")), "items"
PY

ids="{$(sql -d "$bench_db" -c "SELECT string_agg(id::text, ',') FROM articles WHERE username = 'caller'")}"
cat >"$tmp/listing.sql" <<'PGB'
SELECT * FROM "articles" WHERE "username" = :caller AND "deleted_at" IS NULL;
\startpipeline
SELECT * FROM "article_flashcards" WHERE "article_id" = ANY(:ids::bigint[]) LIMIT 2049;
SELECT * FROM "article_links" WHERE "article_id" = ANY(:ids::bigint[]) LIMIT 2049;
SELECT * FROM "article_quotes" WHERE "article_id" = ANY(:ids::bigint[]) LIMIT 2049;
\endpipeline
PGB

echo "GET /tenvar/articles: caller with 10 articles x 3 links, 3 quotes, 3 flashcards; $others other articles" \
    "with $other_items of each item; listing indexes: ${indexes:-none}"
echo "$clients clients, ${duration}s each, on $(nproc) cores shared by client, server and PostgreSQL"

# A short run first, so that the server's database connections are open, as
# pgbench's are before its clock starts.
timeout 30 wrk -t"$threads" -c"$clients" -d2s -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$server_port/tenvar/articles" >/dev/null
out=$(timeout $((duration + 30)) wrk -t"$threads" -c"$clients" -d"${duration}s" --latency \
    -H "Authorization: Bearer $token" "http://127.0.0.1:$server_port/tenvar/articles")
non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
printf '%-28s %10s req/s   p50 %-9s p99 %-9s (%s%s)\n' "tenvar (wrk)" \
    "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" \
    "$(awk '$1 == "99%" {print $2}' <<<"$out")" \
    "$(awk '/requests in/ {print $1 " requests"}' <<<"$out")" \
    "${non2xx:+, $non2xx not 2xx}"

(cd "$tmp" && timeout $((duration + 60)) pgbench -n -M extended -c "$clients" -j "$threads" -T "$duration" \
    -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -D caller=caller -D ids="$ids" -f listing.sql \
    --log --log-prefix="$tmp/pgb" "$bench_db") >"$tmp/pgbench.out" 2>&1
# Per-transaction log: the third column is the latency in microseconds.
p50_p99=$(cat "$tmp"/pgb.* | awk '{print $3}' | sort -n | awk '{v[NR] = $1}
    END {printf "%.2fms %.2fms", v[int(NR * 0.50) + 1] / 1000, v[int(NR * 0.99) + 1] / 1000}')
printf '%-28s %10s tx/s    p50 %-9s p99 %-9s (%s)\n' "pgbench (same 4 queries)" \
    "$(awk '/^tps/ {print $3; exit}' "$tmp/pgbench.out")" "${p50_p99% *}" "${p50_p99#* }" \
    "$(awk '/processed:/ {print $NF " transactions"}' "$tmp/pgbench.out")"
