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
