#!/usr/bin/env bash
# Several tenvar instances on this machine, in the foreground until Ctrl-C:
#
#   client -> HAProxy (CLUSTER_PORT) -> N instances -> PgBouncer -> PostgreSQL
#
# The configuration comes from the templates in deploy/, filled in here and
# written to CLUSTER_DIR. Each instance is kept running: when one exits it is
# started again (scripts/rolling-restart.sh relies on that).
#
# Settings (environment):
#   N                     instances (2)
#   CLUSTER_PORT          HAProxy's port (8080), CLUSTER_BIND its address (0.0.0.0)
#   CLUSTER_PORTS         the instances' ports (8081, 8082, ...), space-separated
#   CLUSTER_ADMIN_PORTS   their monitoring ports (9081, 9082, ...)
#   CLUSTER_POOLER_PORT   PgBouncer's port on 127.0.0.1 (6433)
#   CLUSTER_STATS_PORT    HAProxy's status page on 127.0.0.1 (8404)
#   CLUSTER_POOL_SIZE     PostgreSQL connections PgBouncer keeps at most (20)
#   CLUSTER_DIR           generated files and logs (.local/cluster)
#   DB_MAX_CONNS          each instance's connections to PgBouncer (20)
#   SHUTDOWN_DELAY        seconds an instance stays up after SIGTERM (3)
#   SHUTDOWN_TIMEOUT      seconds it may then take to finish its requests (10)
#   SECRET_KEY            the token key of all instances (else one kept in CLUSTER_DIR)
#   TENVAR_BIN            the server binary (build-release/tenvar)
#   DB_HOST, DB_PORT, DB_USER, DB_PASS, DB_NAME, DB_SSLMODE: the PostgreSQL
#                         behind PgBouncer; without DB_HOST the private
#                         cluster of `make run` (scripts/local-pg.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/cluster-common.sh
source scripts/cluster-common.sh

number() {  # NAME VALUE: a whole number or a clear stop
    [[ $2 =~ ^[0-9]+$ ]] || die "$1 must be a whole number, not '$2'"
}

n=${N:-2}
number N "$n"
[ "$n" -ge 1 ] || die "N must be at least 1"
front_port=${CLUSTER_PORT:-8080}
bind=${CLUSTER_BIND:-0.0.0.0}
pooler_port=${CLUSTER_POOLER_PORT:-6433}
stats_port=${CLUSTER_STATS_PORT:-8404}
pool_size=${CLUSTER_POOL_SIZE:-20}
max_conns=${DB_MAX_CONNS:-20}
shutdown_delay=${SHUTDOWN_DELAY:-3}
shutdown_timeout=${SHUTDOWN_TIMEOUT:-10}
for setting in front_port pooler_port stats_port pool_size max_conns shutdown_delay shutdown_timeout; do
    number "$setting" "${!setting}"
done
read -r -a ports <<<"${CLUSTER_PORTS:-$(seq -s ' ' 8081 $((8080 + n)))}"
read -r -a admin_ports <<<"${CLUSTER_ADMIN_PORTS:-$(seq -s ' ' 9081 $((9080 + n)))}"
[ "${#ports[@]}" -eq "$n" ] && [ "${#admin_ports[@]}" -eq "$n" ] ||
    die "CLUSTER_PORTS and CLUSTER_ADMIN_PORTS need one port for each of the $n instances"
for p in "${ports[@]}" "${admin_ports[@]}"; do number port "$p"; done

state=${CLUSTER_DIR:-$root/.local/cluster}
bin=${TENVAR_BIN:-$root/build-release/tenvar}
[ -x "$bin" ] || die "no server binary at $bin (make build)"
command -v haproxy >/dev/null || [ -x /usr/sbin/haproxy ] || die "haproxy is missing (scripts/setup.sh installs it)"
[ -x /usr/sbin/pgbouncer ] || die "pgbouncer is missing (scripts/setup.sh installs it)"
haproxy_bin=$(command -v haproxy || echo /usr/sbin/haproxy)

mkdir -p "$state/logs"
state=$(cd "$state" && pwd)
# Held while this script runs (the servers it starts do not inherit it).
exec 8>"$state/lock"
flock -n 8 || die "a cluster already runs from $state"
rm -f "$state/cluster.state"

# ---- stopping -------------------------------------------------------------------
started_pg=0
pgb_dir=""
pgbouncer_pid=""
haproxy_pid=""
supervisors=()
stop_all() {
    local status=$?
    set +e
    trap '' INT TERM  # the stop below is bounded; a second Ctrl-C does not cut it short
    say "stopping"
    # The instances first, all at once: each finishes what it was asked.
    local pid deadline=$((SECONDS + shutdown_delay + shutdown_timeout + 10))
    for pid in "${supervisors[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${supervisors[@]}"; do
        while alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    done
    for ((i = 1; i <= n; i++)); do
        pid=$(cat "$state/instance-$i/pid" 2>/dev/null)
        [ -n "$pid" ] && alive "$pid" && say "instance $i did not stop in time" && kill -KILL "$pid"
        rm -f "$state/instance-$i/pid"
    done
    [ -n "$haproxy_pid" ] && kill -TERM "$haproxy_pid" 2>/dev/null
    [ -n "$pgbouncer_pid" ] && kill -TERM "$pgbouncer_pid" 2>/dev/null
    wait 2>/dev/null
    [ "$started_pg" = 1 ] && bash scripts/local-pg.sh stop
    [ -n "$pgb_dir" ] && rm -rf "$pgb_dir"
    rm -f "$state/cluster.state"
    say "stopped"
    exit "$status"
}
trap stop_all EXIT
# A requested stop is a clean one.
trap 'exit 0' INT TERM

# ---- PostgreSQL -------------------------------------------------------------
if [ -z "${DB_HOST:-}" ]; then
    started_pg=1
    pg_settings=$(bash scripts/local-pg.sh start)
    eval "$pg_settings"
fi
upstream_port=${DB_PORT:-5432}
db_user=${DB_USER:-$(id -un)}
db_name=${DB_NAME:-$db_user}
upstream_sslmode=${DB_SSLMODE:-prefer}
# These go into PgBouncer's configuration as they are.
for setting in DB_HOST:"$DB_HOST" DB_PORT:"$upstream_port" DB_USER:"$db_user" DB_NAME:"$db_name"; do
    [[ ${setting#*:} =~ ^[A-Za-z0-9_.-]+$ ]] ||
        die "${setting%%:*} may hold only letters, digits, '_', '.' and '-' in a cluster"
done
case "$upstream_sslmode" in
disable | allow | prefer | require) ;;
*) die "DB_SSLMODE=$upstream_sslmode: the cluster's PgBouncer supports disable, allow, prefer or require" ;;
esac

# ---- the token key shared by every instance ----------------------------------
secret=${SECRET_KEY:-}
if [ -z "$secret" ]; then
    if [ ! -s "$state/secret-key" ]; then
        (umask 077 && head -c 32 /dev/urandom | base64 | tr -d '/+=\n' >"$state/secret-key")
    fi
    secret=$(<"$state/secret-key")
fi

# ---- generated files ----------------------------------------------------------
# render TEMPLATE OUTPUT NAME=VALUE...: the template with each @NAME@ replaced.
render() {
    local template=$1 out=$2 text pair
    shift 2
    text=$(<"$template")
    for pair in "$@"; do
        text=${text//"@${pair%%=*}@"/"${pair#*=}"}
    done
    if [[ $text =~ @[A-Z_]+@ ]]; then
        die "$template: nothing fills in ${BASH_REMATCH[0]}"
    fi
    printf '%s\n' "$text" >"$out"
}

# A value in double quotes as the server's .env reader reads it.
env_quote() {
    local v=$1 bs='\' dq='"'
    v=${v//"$bs"/"$bs$bs"}
    v=${v//"$dq"/"$bs$dq"}
    v=${v//$'\n'/"${bs}n"}
    printf '"%s"' "$v"
}

umask 077
# PgBouncer refuses to run as root: then it runs as the postgres user, from a
# private directory that user can read wherever the checkout lives.
pgb_dir=$(mktemp -d /tmp/tenvar-pgbouncer.XXXXXX)
as_pooler=()
if [ "$(id -u)" -eq 0 ]; then
    as_pooler=(setpriv --reuid=postgres --regid=postgres --clear-groups --)
fi
q='"' password=${DB_PASS:-}
printf '"%s" "%s"\n' "${db_user//$q/$q$q}" "${password//$q/$q$q}" >"$pgb_dir/userlist.txt"
render deploy/pgbouncer.ini.in "$pgb_dir/pgbouncer.ini" \
    DB_NAME="$db_name" UPSTREAM_HOST="$DB_HOST" UPSTREAM_PORT="$upstream_port" UPSTREAM_DB="$db_name" \
    UPSTREAM_SSLMODE="$upstream_sslmode" LISTEN_ADDR=127.0.0.1 LISTEN_PORT="$pooler_port" \
    AUTH_FILE="$pgb_dir/userlist.txt" POOL_SIZE="$pool_size" MAX_CLIENTS=$((n * max_conns + 100))
[ "$(id -u)" -eq 0 ] && chown -R postgres "$pgb_dir"

# HAProxy reaches the instances on loopback, so that is where it connects from.
instance_host=127.0.0.1
servers=""
for ((i = 1; i <= n; i++)); do
    dir=$state/instance-$i
    mkdir -p "$dir"
    rm -f "$dir/pid" "$dir/restart"
    render deploy/instance.env.in "$dir/.env" \
        POOLER_HOST=127.0.0.1 POOLER_PORT="$pooler_port" DB_USER="$(env_quote "$db_user")" \
        DB_PASS="$(env_quote "${DB_PASS:-}")" DB_NAME="$(env_quote "$db_name")" DB_SSLMODE=disable \
        DB_MAX_CONNS="$max_conns" SECRET_KEY="$(env_quote "$secret")" PORT="${ports[i - 1]}" \
        ADMIN_PORT="${admin_ports[i - 1]}" SHUTDOWN_DELAY="$shutdown_delay" SHUTDOWN_TIMEOUT="$shutdown_timeout" \
        TRUSTED_PROXIES="$instance_host/32"
    servers+="    server instance$i $instance_host:${ports[i - 1]} check port ${admin_ports[i - 1]}"$'\n'
done
render deploy/haproxy.cfg.in "$state/haproxy.cfg" \
    LISTEN="$bind:$front_port" STATS_LISTEN="127.0.0.1:$stats_port" CHECK_INTERVAL=500ms SERVERS="${servers%$'\n'}"
umask 022

# ---- PgBouncer --------------------------------------------------------------------
# Each process started below gets a process group of its own, so Ctrl-C
# reaches this script alone, and it stops them in order: the instances,
# with their requests, before HAProxy and PgBouncer.
set -m
"${as_pooler[@]}" /usr/sbin/pgbouncer "$pgb_dir/pgbouncer.ini" >"$state/logs/pgbouncer.log" 2>&1 8>&- &
pgbouncer_pid=$!
pooler_answers() {
    alive "$pgbouncer_pid" &&
        PGPASSWORD=${DB_PASS:-} PGCONNECT_TIMEOUT=2 psql -h 127.0.0.1 -p "$pooler_port" -U "$db_user" -d "$db_name" \
            -w -qtAc 'SELECT 1' | grep -qx 1
}
wait_until "PgBouncer on port $pooler_port (see $state/logs/pgbouncer.log)" 30 pooler_answers || exit 1
say "PgBouncer answers on 127.0.0.1:$pooler_port"

# ---- the instances -------------------------------------------------------------------
# supervise I: runs instance I and starts it again whenever it exits, until
# this subshell gets SIGTERM, which it passes on to the instance.
supervise() {
    local i=$1 dir=$state/instance-$1 pid="" stopping=0 status
    trap 'stopping=1; [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM
    while [ "$stopping" = 0 ]; do
        (cd "$dir" && exec "$bin") >>"$state/logs/instance-$i.log" 2>&1 8>&- &
        pid=$!
        echo "$pid" >"$dir/pid"
        while :; do
            status=0
            wait "$pid" || status=$?
            gone "$pid" && break  # else the wait was cut short by SIGTERM
        done
        [ "$stopping" = 1 ] && break
        alive "$$" || break  # this script was killed outright: no one to keep it for
        if [ -e "$dir/restart" ]; then
            rm -f "$dir/restart"
        else
            say "instance $i exited with status $status; starting it again"
            sleep 1  # a server that cannot start must not spin
        fi
    done
}

wait_ready() {  # I
    wait_until "instance $1 to be ready (see $state/logs/instance-$1.log)" 60 instance_ready "${admin_ports[$1 - 1]}"
}
# The first instance migrates an empty database alone; the others start
# against the finished schema.
supervise 1 &
supervisors+=($!)
wait_ready 1 || exit 1
say "instance 1 is ready"
for ((i = 2; i <= n; i++)); do
    supervise "$i" &
    supervisors+=($!)
done
for ((i = 2; i <= n; i++)); do
    wait_ready "$i" || exit 1
    say "instance $i is ready"
done

# ---- HAProxy ------------------------------------------------------------------------
"$haproxy_bin" -db -f "$state/haproxy.cfg" >"$state/logs/haproxy.log" 2>&1 8>&- &
haproxy_pid=$!
haproxy_sees_up() { alive "$haproxy_pid" && haproxy_up "$stats_port" "instance$1"; }
for ((i = 1; i <= n; i++)); do
    wait_until "HAProxy to see instance $i up (see $state/logs/haproxy.log)" 30 haproxy_sees_up "$i" || exit 1
done

printf '%s\n' "instances=$n" "stats_port=$stats_port" "shutdown_delay=$shutdown_delay" \
    "shutdown_timeout=$shutdown_timeout" >"$state/cluster.state"

say "serving on http://$bind:$front_port"
say "  $n instances on ports ${ports[*]} (monitoring ${admin_ports[*]})"
say "  PgBouncer on 127.0.0.1:$pooler_port, $pool_size connections to PostgreSQL at $DB_HOST:$upstream_port"
say "  HAProxy status: http://127.0.0.1:$stats_port/stats"
say "  logs: $state/logs; rolling restart: scripts/rolling-restart.sh; Ctrl-C stops everything"

# Until Ctrl-C, or until HAProxy or PgBouncer ends on its own.
status=0
wait -n "$haproxy_pid" "$pgbouncer_pid" || status=$?
say "$(alive "$haproxy_pid" && echo PgBouncer || echo HAProxy) ended (status $status); see $state/logs"
exit 1
