# Shared by scripts/cluster.sh and scripts/rolling-restart.sh (sourced, not run).

say() { echo "cluster: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# wait_until DESCRIPTION SECONDS COMMAND...: runs COMMAND every 0.1 s until it
# succeeds; after SECONDS it gives up with a message and returns 1.
wait_until() {
    local what=$1 limit=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            say "gave up after ${limit}s waiting for $what"
            return 1
        fi
        sleep 0.1
    done
}

alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# 200 from an instance's readiness check on its monitoring port.
instance_ready() { curl -fsS -m 2 -o /dev/null "http://127.0.0.1:$1/readyz"; }

# haproxy_status STATS_PORT SERVER: the server's state as HAProxy's status page
# shows it ("UP", "DOWN", "UP 1/2" while going down, ...).
haproxy_status() {
    curl -fsS -m 2 "http://127.0.0.1:$1/stats;csv" |
        awk -F, -v server="$2" '$1 == "instances" && $2 == server { print $18 }'
}
haproxy_up() { [ "$(haproxy_status "$1" "$2")" = UP ]; }
haproxy_down() { [[ $(haproxy_status "$1" "$2") == DOWN* ]]; }

# The settings a running cluster leaves for the rolling restart, one
# NAME=VALUE a line, read without running the file as code.
read_cluster_state() {  # FILE
    local name value
    [ -r "$1" ] || die "no running cluster: $1 is missing (start one with make cluster)"
    while IFS='=' read -r name value; do
        case "$name" in
        instances | stats_port | shutdown_delay | shutdown_timeout) printf -v "state_$name" '%s' "$value" ;;
        esac
    done <"$1"
}
