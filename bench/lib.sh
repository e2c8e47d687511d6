# Helpers the bench scripts share; sourced, never run. They expect $tmp (a
# scratch directory the caller removes).

wait_for_port() {  # host port [seconds, 30]
    for _ in $(seq $((${3:-30} * 10))); do
        (exec 9<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $1:$2" >&2
    return 1
}

# A fake search service on loopback: one result page of five papers, whatever
# the query. Prints the PID of the service, which serves from folder `dir`.
start_fake_scholar() {  # dir port
    mkdir -p "$1"
    local i
    for i in 1 2 3 4 5; do
        printf '<div class="gs_r"><div class="gs_ri"><h3 class="gs_rt"><a href="https://example.org/%s">Paper %s</a></h3>' "$i" "$i"
        printf '<div class="gs_a">Author %s - 2001</div><div class="gs_rs">About paper %s</div></div></div>\n' "$i" "$i"
    done >"$1/scholar"
    (cd "$1" && exec python3 -m http.server --bind 127.0.0.1 "$2") >"$1.log" 2>&1 &
    echo $!
}

# Starts nginx on 127.0.0.1:port with the given location lines and sets
# nginx_pid; it writes nothing outside $tmp.
start_nginx() {  # port default_type locations
    cat >"$tmp/nginx.conf" <<NGINX
worker_processes $(nproc);
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $tmp/nginx-body;
    proxy_temp_path $tmp/nginx-proxy;
    fastcgi_temp_path $tmp/nginx-fastcgi;
    uwsgi_temp_path $tmp/nginx-uwsgi;
    scgi_temp_path $tmp/nginx-scgi;
    server {
        listen 127.0.0.1:$1;
        default_type "$2";
$3
    }
}
NGINX
    /usr/sbin/nginx -p "$tmp" -c "$tmp/nginx.conf" -g 'daemon off;' 2>"$tmp/nginx-start.log" &
    nginx_pid=$!
    wait_for_port 127.0.0.1 "$1"
}

# Opens n idle keep-alive connections to host:port through idle_connections.py
# and prints "<open line>|<RSS KiB before>|<RSS KiB with them open>|<alive line>".
measure_idle() {  # host port n pid
    local before with
    before=$(awk '/^VmRSS/ {print $2}' "/proc/$4/status" 2>/dev/null || echo 0)
    mkfifo "$tmp/idle-in"
    (ulimit -n "$(ulimit -Hn)" && exec timeout 300 python3 bench/idle_connections.py "$1" "$2" "$3") \
        <"$tmp/idle-in" >"$tmp/idle-out" &
    local helper=$!
    exec 3>"$tmp/idle-in"
    for _ in $(seq 1200); do
        grep -q '^ready' "$tmp/idle-out" 2>/dev/null && break
        kill -0 "$helper" 2>/dev/null || break
        sleep 0.1
    done
    with=$(awk '/^VmRSS/ {print $2}' "/proc/$4/status" 2>/dev/null || echo 0)
    echo >&3
    exec 3>&-
    wait "$helper" || true
    rm -f "$tmp/idle-in"
    echo "$(head -1 "$tmp/idle-out" 2>/dev/null || echo failed)|$before|$with|$(tail -1 "$tmp/idle-out")"
}

# The review statements as repo/review.cpp sends them, with literals in place
# of the placeholders (pgbench copies of the server's SQL; keep them in step).
review_card_list='SELECT f."id", f."article_id", f."answer", f."question", f."tries", f."wrong", f."created_at", f."updated_at", f."deleted_at", a."name", s."flashcard_id", s."stability", s."difficulty", s."last_review", s."due", s."review_count", s."lapse_count", p."weights", p."retention" '
review_from_cards='FROM "article_flashcards" f JOIN "articles" a ON a."id" = f."article_id" LEFT JOIN "review_states" s ON s."flashcard_id" = f."id" LEFT JOIN "review_parameters" p ON p."username" = a."username" '

review_queue_sql() {  # user limit: GET /tenvar/review/due
    printf '(%sFROM "review_states" s JOIN "article_flashcards" f ON f."id" = s."flashcard_id" JOIN "articles" a ON a."id" = f."article_id" LEFT JOIN "review_parameters" p ON p."username" = a."username" WHERE s."username" = '"'%s'"' AND s."due" <= now() AND f."deleted_at" IS NULL AND a."deleted_at" IS NULL ORDER BY s."due", f."created_at", f."id" LIMIT %s) UNION ALL (%s%sWHERE a."username" = '"'%s'"' AND a."deleted_at" IS NULL AND f."deleted_at" IS NULL AND s."flashcard_id" IS NULL ORDER BY f."created_at", f."id" LIMIT %s) LIMIT %s;\n' \
        "$review_card_list" "$1" "$2" "$review_card_list" "$review_from_cards" "$1" "$2" "$2"
}

review_card_sql() {  # id-expression: the card read of POST /tenvar/review/:id
    printf '%s%sWHERE f."id" = %s;\n' "$review_card_list" "$review_from_cards" "$1"
}

review_stats_sql() {  # user: GET /tenvar/review/stats, its two queries in one pipeline
    local u="'$1'"
    printf '\\startpipeline\n'
    printf 'SELECT d."due_now", d."due_today", c."live" - r."reviewed", r."reviewed" FROM (SELECT count(*) FILTER (WHERE s."due" <= now()) AS "due_now", count(*) FILTER (WHERE s."due" < now() + interval '"'1 day'"') AS "due_today" FROM "review_states" s WHERE s."username" = %s AND s."due" <= GREATEST(now()::timestamptz, (now() + interval '"'1 day'"')::timestamptz)) d, (SELECT count(*) AS "reviewed" FROM "review_states" s WHERE s."username" = %s) r, (SELECT count(*) AS "live" FROM "article_flashcards" f JOIN "articles" a ON a."id" = f."article_id" WHERE a."username" = %s AND a."deleted_at" IS NULL AND f."deleted_at" IS NULL) c;\n' "$u" "$u" "$u"
    printf 'SELECT count(*) FILTER (WHERE l."reviewed_at" > now() - interval '"'1 day'"'), count(*) FILTER (WHERE l."reviewed_at" > now() - interval '"'1 day'"' AND l."grade" >= 2), count(*) FILTER (WHERE l."reviewed_at" > now() - interval '"'7 days'"'), count(*) FILTER (WHERE l."reviewed_at" > now() - interval '"'7 days'"' AND l."grade" >= 2), count(*), count(*) FILTER (WHERE l."grade" >= 2) FROM "review_states" s JOIN "review_logs" l ON l."flashcard_id" = s."flashcard_id" WHERE s."username" = %s AND s."last_review" > now() - interval '"'30 days'"' AND l."reviewed_at" > now() - interval '"'30 days'"';\n' "$u"
    printf '\\endpipeline\n'
}

# An access token for `user`, signed with `secret` as the server's are.
token_for() {  # secret user
    local input
    input="$(printf '%s' '{"alg":"HS256","typ":"JWT"}' | _b64url).$(printf '{"exp":%d,"username":"%s"}' \
        $(($(date +%s) + 7200)) "$2" | _b64url)"
    echo "$input.$(printf '%s' "$input" | openssl dgst -sha256 -hmac "$1" -binary | _b64url)"
}
_b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
