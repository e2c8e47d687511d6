#!/usr/bin/env bash
# The review queue under load: a caller with 2,000 flashcards (half reviewed, a
# few hundred of them due) among BENCH_OTHERS (200,000) cards of other users.
# For GET /tenvar/review/due and POST /tenvar/review/:id it prints, side by side:
#   - tenvar driven by wrk (req/s, p50, p99);
#   - pgbench sending the same statements with as many clients (the database's ceiling);
#   - nginx answering a fixed 404 (the HTTP ceiling of the machine);
# and the share of the machine's limit 1 / (1/nginx + 1/pgbench) that tenvar reaches.
# Usage: bench/review.sh
# Settings (environment): BENCH_DURATION (s, 10), BENCH_CONNECTIONS (16: wrk
# connections and pgbench clients), BENCH_THREADS (2), BENCH_OTHERS (200000),
# BENCH_PORT (18095), BENCH_NGINX_PORT (18096), DB_* as for the server (without
# DB_HOST the local cluster of scripts/local-pg.sh is started and stopped).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${BENCH_DURATION:-10}
clients=${BENCH_CONNECTIONS:-16}
threads=${BENCH_THREADS:-2}
others=${BENCH_OTHERS:-200000}
server_port=${BENCH_PORT:-18095}
nginx_port=${BENCH_NGINX_PORT:-18096}
bench_db=tenvar_bench_review

# Bench-only tools; deliberately not in scripts/setup.sh.
if ! command -v wrk >/dev/null || ! [ -x /usr/sbin/nginx ]; then
    apt-get install -y --no-install-recommends wrk nginx >/dev/null
fi

tmp=$(mktemp -d)
server_pid=""
nginx_pid=""
started_pg=0
cleanup() {
    local status=$?
    set +e  # a killed server's exit status must not end the clean-up early
    [ "$status" != 0 ] && [ -f "$tmp/server.log" ] && tail -20 "$tmp/server.log" >&2
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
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
sql() { timeout 600 psql -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -v ON_ERROR_STOP=1 -qtA "$@"; }
sql -d postgres -c "DROP DATABASE IF EXISTS $bench_db" -c "CREATE DATABASE $bench_db"

secret="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
{
    for v in DB_HOST DB_PORT DB_USER DB_PASS DB_SSLMODE; do echo "$v=${!v:-}"; done
    echo "DB_NAME=$bench_db"
    echo "SECRET_KEY=$secret"
} >"$tmp/.env"
(cd "$tmp" && DB_NAME=$bench_db PORT=$server_port exec "$root/build-release/tenvar") >"$tmp/server.log" 2>&1 &
server_pid=$!
wait_for_port 127.0.0.1 "$server_port"

# Other users: 1,000 people with articles of 10 cards each, half of them reviewed.
# The caller: 20 articles of 100 cards; 1,000 reviewed, 300 of those due.
sql -d "$bench_db" <<SQL
INSERT INTO users (username) SELECT 'user' || g FROM generate_series(1, 1000) g;
INSERT INTO users (username) VALUES ('caller');
INSERT INTO articles (username, name) SELECT 'user' || (1 + g % 1000), 'Article ' || g
    FROM generate_series(1, $others / 10) g;
INSERT INTO articles (username, name) SELECT 'caller', 'Mine ' || g FROM generate_series(1, 20) g;
INSERT INTO article_flashcards (article_id, answer, question, tries, wrong)
    SELECT a.id, 'The answer', 'Question ' || k || '?', 0, 0
    FROM articles a, generate_series(1, 10) k WHERE a.username <> 'caller';
INSERT INTO article_flashcards (article_id, answer, question, tries, wrong)
    SELECT a.id, 'The answer', 'Question ' || k || '?', 0, 0
    FROM articles a, generate_series(1, 100) k WHERE a.username = 'caller' ORDER BY a.id, k;
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count)
    SELECT f.id, 5, 5, now() - interval '5 days', now() + (f.id % 20 - 5) * interval '1 day', 1, 0
    FROM article_flashcards f JOIN articles a ON a.id = f.article_id WHERE a.username <> 'caller' AND f.id % 2 = 0;
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count)
    SELECT id, 5, 5, now() - interval '5 days',
           CASE WHEN n <= 300 THEN now() - n * interval '1 minute' ELSE now() + n * interval '1 minute' END, 1, 0
    FROM (SELECT f.id, row_number() OVER (ORDER BY f.id) n FROM article_flashcards f
          JOIN articles a ON a.id = f.article_id WHERE a.username = 'caller') mine WHERE n <= 1000;
SQL
sql -d "$bench_db" -c "VACUUM ANALYZE"
range=$(sql -d "$bench_db" -c "SELECT min(f.id) || ' ' || max(f.id) FROM article_flashcards f
    JOIN articles a ON a.id = f.article_id WHERE a.username = 'caller'")
lo=${range% *}
hi=${range#* }

b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
signing_input="$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"username":"caller"}' \
    $(($(date +%s) + 3600)) | b64url)"
token="$signing_input.$(printf '%s' "$signing_input" | openssl dgst -sha256 -hmac "$secret" -binary | b64url)"

# The queue must answer 20 due cards, and a review must go through.
python3 - "$server_port" "$token" "$lo" <<'PY'
import json, sys, urllib.request
base, auth = f"http://127.0.0.1:{sys.argv[1]}/tenvar/review", {"Authorization": "Bearer " + sys.argv[2]}
queue = json.load(urllib.request.urlopen(urllib.request.Request(base + "/due", headers=auth), timeout=30))
assert len(queue) == 20 and all(e["state"]["status"] == "review" for e in queue), queue[:1]
req = urllib.request.Request(f"{base}/{sys.argv[3]}", data=b'{"grade":3}', method="POST",
                             headers=dict(auth, **{"Content-Type": "application/json"}))
assert json.load(urllib.request.urlopen(req, timeout=30))["state"]["status"] == "review"
PY

start_nginx "$nginx_port" "text/plain; charset=utf-8" '        location / { return 404 "Cannot GET /elsewhere"; }'

# The statements the server sends, as pgbench scripts (bench/lib.sh has the review reads).
review_queue_sql caller 20 >"$tmp/due.sql"
cat >"$tmp/review.sql" <<PGB
\set id random($lo, $hi)
BEGIN;
SELECT 1 FROM "article_flashcards" f JOIN "articles" a ON a."id" = f."article_id" WHERE f."id" = :id AND f."deleted_at" IS NULL AND a."username" = 'caller' AND a."deleted_at" IS NULL FOR UPDATE OF f FOR SHARE OF a;
$(review_card_sql :id)
WITH state AS (INSERT INTO "review_states" ("flashcard_id", "stability", "difficulty", "last_review", "due", "review_count", "lapse_count") VALUES (:id, 3.5, 5.1, now(), now() + interval '3 days', 2, 0) ON CONFLICT ("flashcard_id") DO UPDATE SET "stability" = EXCLUDED."stability", "difficulty" = EXCLUDED."difficulty", "last_review" = EXCLUDED."last_review", "due" = EXCLUDED."due", "review_count" = EXCLUDED."review_count", "lapse_count" = EXCLUDED."lapse_count"), log AS (INSERT INTO "review_logs" ("flashcard_id", "grade", "reviewed_at", "elapsed_days", "scheduled_days", "stability", "difficulty") VALUES (:id, 3, now(), 0, 3, 3.5, 5.1)) UPDATE "article_flashcards" SET "tries" = COALESCE("tries", 0) + 1, "wrong" = COALESCE("wrong", 0) + 0 WHERE "id" = :id;
COMMIT;
PGB
# wrk: reviews spread over the caller's cards, as pgbench's are.
cat >"$tmp/review.lua" <<LUA
math.randomseed(os.time())
wrk.method = "POST"
wrk.body = '{"grade":"good"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
request = function()
    return wrk.format(nil, "/tenvar/review/" .. math.random($lo, $hi))
end
LUA

wrk_run() {  # label url [script]: prints "req/s p99" and a line
    local out
    out=$(timeout $((duration + 30)) wrk -t"$threads" -c"$clients" -d"${duration}s" --latency \
        -H "Authorization: Bearer $token" ${3:+-s "$3"} "$2")
    local rps p99 non2xx
    rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
    printf '  %-22s %10s req/s  p99 %-9s%s\n' "$1" "$rps" "$p99" "${non2xx:+ ($non2xx not 2xx)}" >&2
    echo "$rps"
}

pgbench_run() {  # label script: prints tx/s
    rm -f "$tmp"/pgb.*
    (cd "$tmp" && timeout $((duration + 60)) pgbench -n -M extended -c "$clients" -j "$threads" -T "$duration" \
        -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -f "$2" --log --log-prefix="$tmp/pgb" "$bench_db") \
        >"$tmp/pgbench.out" 2>&1
    local tps p99
    tps=$(awk '/^tps/ {print $3; exit}' "$tmp/pgbench.out")
    p99=$(cat "$tmp"/pgb.* | awk '{print $3}' | sort -n | awk '{v[NR] = $1} END {printf "%.2fms", v[int(NR * 0.99) + 1] / 1000}')
    printf '  %-22s %10s tx/s   p99 %-9s\n' "$1" "$tps" "$p99" >&2
    echo "$tps"
}

echo "review queue: caller with 2000 cards (1000 reviewed, 300 due) among $others cards of other users"
echo "$clients clients, ${duration}s each, on $(nproc) cores shared by client, servers and PostgreSQL"
timeout 30 wrk -t"$threads" -c"$clients" -d2s -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$server_port/tenvar/review/due" >/dev/null
nginx_rps=$(wrk_run "nginx fixed 404" "http://127.0.0.1:$nginx_port/elsewhere")
for route in due review; do
    echo "$route:"
    if [ "$route" = due ]; then
        rps=$(wrk_run "GET /tenvar/review/due" "http://127.0.0.1:$server_port/tenvar/review/due")
    else
        rps=$(wrk_run "POST /tenvar/review/:id" "http://127.0.0.1:$server_port/" "$tmp/review.lua")
    fi
    tps=$(pgbench_run "pgbench (same SQL)" "$tmp/$route.sql")
    awk -v r="$rps" -v n="$nginx_rps" -v p="$tps" 'BEGIN {
        limit = 1 / (1 / n + 1 / p)
        printf "  %-22s %10.0f req/s  tenvar reaches %.2f of it\n", "limit 1/(1/nginx+1/pgb)", limit, r / limit }'
done
