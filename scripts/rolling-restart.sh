#!/usr/bin/env bash
# Restarts the instances of a running `make cluster` one at a time, without a
# failed request: for each instance, SIGTERM (its readiness turns 503 and
# HAProxy takes it out of rotation during SHUTDOWN_DELAY, then it finishes
# the requests it has), wait for it to exit, let scripts/cluster.sh start it
# again, and wait until HAProxy sees it up before the next one.
# Usage: scripts/rolling-restart.sh        (CLUSTER_DIR as for scripts/cluster.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/cluster-common.sh
source scripts/cluster-common.sh

state=${CLUSTER_DIR:-$PWD/.local/cluster}
read_cluster_state "$state/cluster.state"
stats=$state_stats_port
exit_limit=$((state_shutdown_delay + state_shutdown_timeout + 30))

instance_pid() { cat "$state/instance-$1/pid" 2>/dev/null; }
restarted() {  # I OLD_PID: a new process runs for the instance
    local pid
    pid=$(instance_pid "$1")
    [ -n "$pid" ] && [ "$pid" != "$2" ] && alive "$pid"
}

for ((i = 1; i <= state_instances; i++)); do
    # Taking an instance out is safe only while every other one serves.
    for ((j = 1; j <= state_instances; j++)); do
        [ "$j" = "$i" ] && continue
        wait_until "HAProxy to see instance $j up before restarting instance $i" 60 haproxy_up "$stats" "instance$j"
    done
    old=$(instance_pid "$i")
    [ -n "$old" ] && alive "$old" || die "instance $i is not running"
    say "restarting instance $i (pid $old)"
    touch "$state/instance-$i/restart"
    kill -TERM "$old"
    wait_until "HAProxy to take instance $i out" "$exit_limit" haproxy_down "$stats" "instance$i"
    wait_until "instance $i (pid $old) to exit" "$exit_limit" gone "$old"
    wait_until "instance $i to be started again" 30 restarted "$i" "$old"
    wait_until "HAProxy to see instance $i up again" 60 haproxy_up "$stats" "instance$i"
    say "instance $i is back (pid $(instance_pid "$i"))"
done
say "rolling restart done"
