#!/usr/bin/env bash
# Every request scenario beside its ceilings, in one run:
#   guard-401  GET /tenvar/books without a token        ceiling: nginx, same body size
#   guard-404  GET /tenvar/nothing with a token          ceiling: nginx, same body size
#   books      GET /tenvar/books (20 books)              ceilings: nginx + pgbench of the same SQL
#   articles   GET /tenvar/articles (10 of 3 items each) ceilings: nginx + pgbench of the same 4 queries
#   create     POST /tenvar/articles/create              ceilings: nginx + pgbench of the same insert
#   listing    GET /tenvar/articles (2,000 without items) ceilings: nginx + pgbench of the same 4 queries
#   review-due GET /tenvar/review/due (20 of a learner's 20,000 cards, 500 due; also its one-client p50)
#   review-stats GET /tenvar/review/stats (the same learner)   both: nginx + pgbench of the same SQL
#   login      POST /tenvar/auth/login (bcrypt)          ceiling: bcrypt hashes per second on all cores
#   title search at 10,000 and 1,000,000 articles: the store's LIKE query, 1 and 16 clients (pgbench)
# The limit of the machine for a scenario is 1 / (1/nginx + 1/pgbench); each line shows tenvar's share of it,
# and the p99 of tenvar, nginx and pgbench.
# Each figure is the median of BENCH_ROUNDS rounds (wrk -t2 -c64; pgbench -M prepared, 20 clients).
# Usage: bench/ceilings.sh           (builds build-release/tenvar if missing; nothing to set)
# Settings (environment): BENCH_DURATION (s, 10), BENCH_ROUNDS (3), BENCH_CONNECTIONS (64),
# BENCH_PG_CLIENTS (20), BENCH_PORT (18100), BENCH_NGINX_PORT (18101), BENCH_BIG (1000000; 0 skips it),
# BENCH_BIN (the server binary; build-release/tenvar by default), BENCH_SCENARIOS (the names to run,
# space-separated, of guard-401 guard-404 books articles create listing review-due review-stats login idle
# title; all by default),
# DB_* as for the server (without DB_HOST the local cluster of scripts/local-pg.sh is started and stopped).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

duration=${BENCH_DURATION:-10}
rounds=${BENCH_ROUNDS:-3}
connections=${BENCH_CONNECTIONS:-64}
pg_clients=${BENCH_PG_CLIENTS:-20}
server_port=${BENCH_PORT:-18100}
nginx_port=${BENCH_NGINX_PORT:-18101}
big=${BENCH_BIG:-1000000}
bench_db=tenvar_bench_ceilings
threads=2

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
    set +e
    [ "$status" != 0 ] && [ -f "$tmp/server.log" ] && tail -20 "$tmp/server.log" >&2
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    rm -rf "$tmp"
}
trap cleanup EXIT

source bench/lib.sh

median() { sort -g | awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : "n/a")}'; }

server_bin=${BENCH_BIN:-$root/build-release/tenvar}
if [ -z "${BENCH_BIN:-}" ] && [ ! -x build-release/tenvar ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build-release -j2 tenvar >/dev/null
fi
if [ -z "${DB_HOST:-}" ]; then
    eval "$(bash scripts/local-pg.sh start)"
    started_pg=1
fi
export PGPASSWORD=$DB_PASS
sql() { timeout 900 psql -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" -v ON_ERROR_STOP=1 -qtA "$@"; }
sql -d postgres -c "DROP DATABASE IF EXISTS $bench_db" -c "CREATE DATABASE $bench_db"

# Whether the scenario is among BENCH_SCENARIOS (all when it is unset).
wanted() { [ -z "${BENCH_SCENARIOS:-}" ] || [[ " $BENCH_SCENARIOS " == *" $1 "* ]]; }

secret="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
{
    for v in DB_HOST DB_PORT DB_USER DB_PASS DB_SSLMODE; do echo "$v=${!v:-}"; done
    echo "DB_NAME=$bench_db"
    echo "SECRET_KEY=$secret"
} >"$tmp/.env"
(cd "$tmp" && ulimit -n "$(ulimit -Hn)" && DB_NAME=$bench_db PORT=$server_port exec "$server_bin") \
    >"$tmp/server.log" 2>&1 &
server_pid=$!
wait_for_port 127.0.0.1 "$server_port"

# Seed: 20 books, 1,001 users, 10,000 articles of 3 links, quotes and
# flashcards each; the caller of the listing has 10 of them.
sql -d "$bench_db" <<SQL
INSERT INTO books (author, title, publisher)
    SELECT 'Author ' || g, 'Title ' || g, 'Publisher ' || g FROM generate_series(1, 20) g;
INSERT INTO users (username) SELECT 'user' || g FROM generate_series(1, 1000) g;
INSERT INTO users (username) VALUES ('caller');
INSERT INTO articles (username, name, authors, "use", description)
    SELECT 'user' || (1 + g % 1000), 'Article ' || g, 'A. Author, B. Author', 'reading', repeat('words ', 40)
    FROM generate_series(1, 9990) g;
INSERT INTO articles (username, name, authors, "use", description)
    SELECT 'caller', 'Mine ' || g, 'A. Author, B. Author', 'reading', repeat('words ', 40)
    FROM generate_series(1, 10) g;
INSERT INTO article_links (article_id, is_main, link)
    SELECT a.id, k = 1, 'https://example.org/paper/' || a.id || '/' || k FROM articles a, generate_series(1, 3) k;
INSERT INTO article_quotes (article_id, group_num, priority, fact)
    SELECT a.id, k, k, 'A fact worth keeping, number ' || k FROM articles a, generate_series(1, 3) k;
INSERT INTO article_flashcards (article_id, answer, question)
    SELECT a.id, 'The answer', 'Question ' || k || '?' FROM articles a, generate_series(1, 3) k;
SQL
# The listing's caller: 2,000 articles without items. The learner: 200 articles
# of 100 cards; 19,000 reviewed, 500 of them due, and 1,000 new.
sql -d "$bench_db" <<SQL
INSERT INTO users (username) VALUES ('lister'), ('learner');
INSERT INTO articles (username, name, authors, "use", description)
    SELECT 'lister', 'Listed ' || g, 'A. Author, B. Author', 'reading', repeat('words ', 40)
    FROM generate_series(1, 2000) g;
INSERT INTO articles (username, name) SELECT 'learner', 'Deck ' || g FROM generate_series(1, 200) g;
INSERT INTO article_flashcards (article_id, answer, question, created_at)
    SELECT a.id, 'The answer', 'Question ' || k || '?', now() - k * interval '1 minute'
    FROM articles a, generate_series(1, 100) k WHERE a.username = 'learner' ORDER BY a.id, k;
INSERT INTO review_states (flashcard_id, stability, difficulty, last_review, due, review_count, lapse_count)
    SELECT id, 5, 5, now() - interval '5 days',
           CASE WHEN n <= 500 THEN now() - n * interval '1 minute' ELSE now() + n * interval '1 minute' END, 1, 0
    FROM (SELECT f.id, row_number() OVER (ORDER BY f.id) n FROM article_flashcards f
          JOIN articles a ON a.id = f.article_id WHERE a.username = 'learner') mine WHERE n <= 19000;
SQL
sql -d "$bench_db" -c "VACUUM ANALYZE"

b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
signing_input="$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"username":"caller"}' \
    $(($(date +%s) + 7200)) | b64url)"
token="$signing_input.$(printf '%s' "$signing_input" | openssl dgst -sha256 -hmac "$secret" -binary | b64url)"
base=http://127.0.0.1:$server_port
learner_auth="Authorization: Bearer $(token_for "$secret" learner)"
lister_auth="Authorization: Bearer $(token_for "$secret" lister)"

# A login account (through the API, so its hash is the server's own).
curl -sf -X POST "$base/tenvar/auth/register" -H 'Content-Type: application/json' \
    -d '{"username":"bench-login","password":"bench-password"}' >/dev/null

# Answers as the scenarios get them, so nginx can send bodies of the same size.
body_of() { curl -s "$@"; }
body_401=$(body_of "$base/tenvar/books")
body_404=$(body_of -H "Authorization: Bearer $token" "$base/tenvar/nothing")
body_books=$(body_of -H "Authorization: Bearer $token" "$base/tenvar/books")
body_articles=$(body_of -H "Authorization: Bearer $token" "$base/tenvar/articles")
body_create='{"id":123456}'
body_listing=$(body_of -H "$lister_auth" "$base/tenvar/articles")
body_due=$(body_of -H "$learner_auth" "$base/tenvar/review/due")
body_stats=$(body_of -H "$learner_auth" "$base/tenvar/review/stats")
body_login=$(body_of -X POST "$base/tenvar/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench-login","password":"bench-password"}')
filler() { head -c "$1" /dev/zero | tr '\0' 'x'; }

# nginx takes no long text in its configuration: the larger bodies are files.
mkdir -p "$tmp/www"
filler ${#body_books} >"$tmp/www/books"
filler ${#body_articles} >"$tmp/www/articles"
filler ${#body_listing} >"$tmp/www/listing"
filler ${#body_due} >"$tmp/www/due"
filler ${#body_stats} >"$tmp/www/stats"
start_nginx "$nginx_port" application/json "
        location /guard-401 { return 401 \"$(filler ${#body_401})\"; }
        location /guard-404 { return 404 \"$(filler ${#body_404})\"; }
        location = /books { alias $tmp/www/books; }
        location = /articles { alias $tmp/www/articles; }
        location = /listing { alias $tmp/www/listing; }
        location = /due { alias $tmp/www/due; }
        location = /stats { alias $tmp/www/stats; }
        location /create { return 201 \"$(filler ${#body_create})\"; }"

cat >"$tmp/create.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"name":"Bench article","authors":"A. Author","use":"reading","description":"made by the bench"}'
wrk.headers["Content-Type"] = "application/json"
LUA
cat >"$tmp/login.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"username":"bench-login","password":"bench-password"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# wrk: "req/s p99_ms" of one round.
wrk_once() {  # connections script-or-"" url [header]
    local script=() header=()
    [ -n "$2" ] && script=(-s "$2")
    [ -n "${4:-}" ] && header=(-H "$4")
    timeout $((duration + 30)) wrk -t"$threads" -c"$1" -d"${duration}s" --latency "${script[@]}" "${header[@]}" "$3" |
        awk '/^Requests\/sec/ {rps = $2}
             $1 == "99%" {v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
                          p99 = (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : (u == "m") ? v * 60000 : v}
             END {printf "%s %.2f\n", rps, p99}'
}

# pgbench: "tx/s p50_ms p99_ms" of one round.
pgbench_once() {  # clients script [extra pgbench args...]
    local clients=$1 script=$2
    shift 2
    rm -f "$tmp"/pgb.*
    (cd "$tmp" && timeout $((duration + 120)) pgbench -n -M prepared -c "$clients" -j "$threads" -T "$duration" \
        -h "$DB_HOST" -p "$DB_PORT" -U "$DB_USER" "$@" -f "$script" --log --log-prefix="$tmp/pgb" "$bench_db") \
        >"$tmp/pgbench.out" 2>&1
    local tps lat
    tps=$(awk '/^tps/ {print $3; exit}' "$tmp/pgbench.out")
    lat=$(cat "$tmp"/pgb.* | awk '{print $3}' | sort -n | awk '{v[NR] = $1}
        END {printf "%.2f %.2f", v[int(NR * 0.50) + 1] / 1000, v[int(NR * 0.99) + 1] / 1000}')
    echo "$tps $lat"
}

# Medians over the rounds of a measuring command, field by field.
rounds_of() {
    local all=""
    for _ in $(seq "$rounds"); do all+="$("$@")"$'\n'; done
    local fields
    fields=$(head -1 <<<"$all" | wc -w)
    local out=()
    for f in $(seq "$fields"); do out+=("$(awk -v f="$f" 'NF {print $f}' <<<"$all" | median)"); done
    echo "${out[*]}"
}

# Store SQL, as the server sends it (placeholders numbered).
cat >"$tmp/books.sql" <<'PGB'
select * from books;
PGB
ids="{$(sql -d "$bench_db" -c "SELECT string_agg(id::text, ',') FROM articles WHERE username = 'caller'")}"
cat >"$tmp/articles.sql" <<PGB
SELECT * FROM "articles" WHERE "username" = 'caller' AND "deleted_at" IS NULL;
\startpipeline
SELECT * FROM "article_flashcards" WHERE "article_id" = ANY('$ids'::bigint[]) LIMIT 2049;
SELECT * FROM "article_links" WHERE "article_id" = ANY('$ids'::bigint[]) LIMIT 2049;
SELECT * FROM "article_quotes" WHERE "article_id" = ANY('$ids'::bigint[]) LIMIT 2049;
\endpipeline
PGB
listed="{$(sql -d "$bench_db" -c "SELECT string_agg(id::text, ',') FROM articles WHERE username = 'lister'")}"
cat >"$tmp/listing.sql" <<PGB
SELECT * FROM "articles" WHERE "username" = 'lister' AND "deleted_at" IS NULL;
\startpipeline
SELECT * FROM "article_flashcards" WHERE "article_id" = ANY('$listed'::bigint[]) LIMIT 2049;
SELECT * FROM "article_links" WHERE "article_id" = ANY('$listed'::bigint[]) LIMIT 2049;
SELECT * FROM "article_quotes" WHERE "article_id" = ANY('$listed'::bigint[]) LIMIT 2049;
\endpipeline
PGB
review_queue_sql learner 20 >"$tmp/due.sql"
review_stats_sql learner >"$tmp/stats.sql"
cat >"$tmp/create.sql" <<'PGB'
INSERT INTO "articles" ("username","parent_username","name","authors","use","description","deleted_at") VALUES ('caller',NULL,'Bench article','A. Author','reading','made by the bench',NULL) RETURNING "id","created_at","updated_at";
PGB
cat >"$tmp/title.sql" <<'PGB'
SELECT * FROM "articles" WHERE "name" LIKE '%Article 4242%' AND "deleted_at" IS NULL;
PGB

bcrypt_ceiling() {  # hashes per second on all cores, libxcrypt's bcrypt at cost 10
    python3 - "$duration" <<'PY'
import crypt, multiprocessing, sys, time
def work(seconds):
    salt, n, end = "$2b$10$abcdefghijklmnopqrstuu", 0, time.monotonic() + seconds
    while time.monotonic() < end:
        crypt.crypt("bench-password", salt)
        n += 1
    return n
seconds = float(sys.argv[1])
with multiprocessing.Pool(multiprocessing.cpu_count()) as pool:
    print("%.1f 0" % (sum(pool.map(work, [seconds] * multiprocessing.cpu_count())) / seconds))
PY
}

auth="Authorization: Bearer $token"
# Connections warmed: the server's pool is open, as pgbench's is before its clock starts.
timeout 30 wrk -t"$threads" -c"$connections" -d2s -H "$auth" "$base/tenvar/articles" >/dev/null

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
limit_of() { awk -v n="$1" -v p="$2" 'BEGIN {printf "%.0f", 1 / (1 / n + 1 / p)}'; }

echo "one run: $rounds rounds of ${duration}s, medians; wrk -t$threads -c$connections; pgbench -M prepared -c$pg_clients;" \
    "$(nproc) cores shared by load, server and PostgreSQL"
printf '%-12s %10s %9s | %10s %9s | %10s %9s | %10s | %6s  %s\n' scenario "tenvar/s" "p99 ms" "nginx/s" "p99 ms" \
    "pgbench/s" "p99 ms" "limit/s" share "target"

scenario() {  # name nginx_path pgbench_script-or-"" wrk_script-or-"" tenvar_url [header]
    local name=$1 npath=$2 pgb=$3 script=$4 url=$5 header=${6:-}
    local ours nginx pg limit
    wanted "$name" || return 0
    ours=$(rounds_of wrk_once "$connections" "$script" "$url" "$header")
    nginx=$(rounds_of wrk_once "$connections" "$script" "http://127.0.0.1:$nginx_port$npath")
    if [ -n "$pgb" ]; then
        pg=$(rounds_of pgbench_once "$pg_clients" "$pgb" | awk '{print $1, $3}')
        limit=$(limit_of "${nginx%% *}" "${pg%% *}")
        printf '%-12s %10s %9s | %10s %9s | %10s %9s | %10s | %6s  0.8 of limit\n' "$name" "${ours%% *}" \
            "${ours##* }" "${nginx%% *}" "${nginx##* }" "${pg%% *}" "${pg##* }" "$limit" \
            "$(ratio "${ours%% *}" "$limit")"
    else
        printf '%-12s %10s %9s | %10s %9s | %10s %9s | %10s | %6s  0.8 of nginx\n' "$name" "${ours%% *}" \
            "${ours##* }" "${nginx%% *}" "${nginx##* }" "-" "-" "-" "$(ratio "${ours%% *}" "${nginx%% *}")"
    fi
}

scenario guard-401 /guard-401 "" "" "$base/tenvar/books"
scenario guard-404 /guard-404 "" "" "$base/tenvar/nothing" "$auth"
scenario books /books "$tmp/books.sql" "" "$base/tenvar/books" "$auth"
scenario articles /articles "$tmp/articles.sql" "" "$base/tenvar/articles" "$auth"
scenario create /create "$tmp/create.sql" "$tmp/create.lua" "$base/tenvar/articles/create" "$auth"
scenario listing /listing "$tmp/listing.sql" "" "$base/tenvar/articles" "$lister_auth"
scenario review-due /due "$tmp/due.sql" "" "$base/tenvar/review/due" "$learner_auth"
scenario review-stats /stats "$tmp/stats.sql" "" "$base/tenvar/review/stats" "$learner_auth"

# The queue with one client at a time: its median latency, beside pgbench's for the same SQL.
one_client_p50() {  # wrk: "p50_ms" of one round
    timeout $((duration + 30)) wrk -t1 -c1 -d"${duration}s" --latency -H "$learner_auth" "$base/tenvar/review/due" |
        awk '$1 == "50%" {v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
                          printf "%.2f\n", (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : v}'
}
if wanted review-due; then
    printf 'review-due   one client: p50 %s ms (target 5 ms) | pgbench 1 client: p50 %s ms\n' \
        "$(rounds_of one_client_p50)" "$(rounds_of pgbench_once 1 "$tmp/due.sql" | awk '{print $2}')"
fi

if wanted login; then
    login=$(rounds_of wrk_once "$threads" "$tmp/login.lua" "$base/tenvar/auth/login")
    ceiling=$(rounds_of bcrypt_ceiling)
    printf '%-10s %10s %9s | %10s %10s %10s | %6s  0.9 of bcrypt on all cores (%s connections)\n' login \
        "${login%% *}" "${login##* }" "-" "-" "${ceiling%% *}" "$(ratio "${login%% *}" "${ceiling%% *}")" "$threads"
fi

# The idle connections, as bench/run.sh measures them.
if wanted idle; then
    idle=${BENCH_IDLE:-10000}
    IFS='|' read -r _ before with alive <<<"$(measure_idle 127.0.0.1 "$server_port" "$idle" "$server_pid")"
    awk -v b="$before" -v w="$with" -v n="$idle" -v alive="$alive" \
        'BEGIN {printf "idle       %d connections: %.2f KiB each (target 3 KiB); %s\n", n, (w - b) / n, alive}'
fi
wanted title || exit 0

# Title search: the store's LIKE query at 10,000 and at BENCH_BIG articles.
title() {  # label
    local one sixteen
    one=$(rounds_of pgbench_once 1 "$tmp/title.sql")
    sixteen=$(rounds_of pgbench_once 16 "$tmp/title.sql")
    read -r one_tps one_p50 one_p99 <<<"$one"
    read -r many_tps many_p50 many_p99 <<<"$sixteen"
    printf 'title search, %-20s 1 client: p50 %s ms p99 %s ms (%s/s) | 16 clients: p50 %s ms p99 %s ms (%s/s)\n' \
        "$1:" "$one_p50" "$one_p99" "$one_tps" "$many_p50" "$many_p99" "$many_tps"
}
indexed=$(sql -d "$bench_db" -c "SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_articles_name_trgm'")
echo "title search: trigram index present: $([ "$indexed" = 1 ] && echo yes || echo no)"
title "$(sql -d "$bench_db" -c "SELECT count(*) FROM articles") articles"
if [ "$big" -gt 10000 ]; then
    sql -d "$bench_db" -c "INSERT INTO articles (username, name, authors, \"use\", description)
        SELECT 'user' || (1 + g % 1000), 'Article ' || g, 'A. Author', 'reading', 'words'
        FROM generate_series(10001, $big) g" -c "VACUUM ANALYZE articles"
    title "$big articles"
fi
