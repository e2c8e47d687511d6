#!/usr/bin/env bash
# GET /tenvar/export/cards (and /tenvar/export/markdown, /tenvar/export/json) for a caller with
# 10,000 and then 100,000 flashcards spread over 100 articles: the time curl
# takes to download the whole file, its size, and the server's peak resident
# memory (VmHWM from /proc) before and after each download, which shows that
# the export streams instead of holding the file.
# Usage: bench/export.sh
# Settings (environment): BENCH_CARDS ("10000 100000"), BENCH_PORT (18091),
# BENCH_BIN (a server binary to use instead of building build-release),
# DB_* as for the server (without DB_HOST the local cluster of
# scripts/local-pg.sh is started and stopped).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

card_counts=${BENCH_CARDS:-10000 100000}
server_port=${BENCH_PORT:-18091}
bench_db=tenvar_bench_export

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

bin=${BENCH_BIN:-}
if [ -z "$bin" ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C build-release -j2 tenvar >/dev/null
    bin=$root/build-release/tenvar
fi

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
(cd "$tmp" && DB_NAME=$bench_db PORT=$server_port exec "$bin") >"$tmp/server.log" 2>&1 &
server_pid=$!
wait_for_port 127.0.0.1 "$server_port"

b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
signing_input="$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"username":"caller"}' \
    $(($(date +%s) + 3600)) | b64url)"
token="$signing_input.$(printf '%s' "$signing_input" | openssl dgst -sha256 -hmac "$secret" -binary | b64url)"

sql -d "$bench_db" -c "INSERT INTO users (username) VALUES ('caller')" \
    -c "INSERT INTO articles (username, name) SELECT 'caller', 'Article ' || g FROM generate_series(1, 100) g"

peak_kib() { awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status"; }
echo "server: $bin; $(nproc) cores shared by curl, server and PostgreSQL"
for n in $card_counts; do
    sql -d "$bench_db" -c "TRUNCATE review_logs, review_states, article_flashcards" \
        -c "INSERT INTO article_flashcards (article_id, question, answer)
            SELECT a.id, 'Question ' || g || E' with a\ttab?', 'The answer, \"quoted\", number ' || g
            FROM generate_series(1, $n) g JOIN articles a ON a.name = 'Article ' || (1 + g % 100)" \
        -c "VACUUM ANALYZE article_flashcards"
    for route in export/cards export/markdown export/json; do
        before=$(peak_kib)
        out=$(curl -sS -o "$tmp/file" -w '%{http_code} %{time_total} %{size_download}' \
            -H "Authorization: Bearer $token" "http://127.0.0.1:$server_port/tenvar/$route")
        after=$(peak_kib)
        read -r code seconds bytes <<<"$out"
        [ "$code" = 200 ] || { echo "GET /tenvar/$route answered $code" >&2; exit 1; }
        printf '%-20s %7d cards: %6.2fs  %10d bytes  peak RSS %7d KiB -> %7d KiB\n' \
            "GET /tenvar/$route" "$n" "$seconds" "$bytes" "$before" "$after"
    done
done
