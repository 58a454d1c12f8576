#!/usr/bin/env bash
# Runs PROGRAM [ARGS...] with the reference ringtone service beside it: without a
# CELDOMO_RING_SERVICE setting, the ringservice beside PROGRAM (in the build folder PROGRAM
# comes from; CELDOMO_RINGSERVICE_BIN names another) is started on loopback (port
# CELDOMO_RINGSERVICE_PORT, default 18642; rings in $XDG_DATA_HOME/celdomo/ringservice) unless
# something already listens there, the program is pointed at it, and the service is stopped
# when the program ends. The program's exit status is this script's.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: with-ringservice.sh PROGRAM [ARGS...]" >&2; exit 2; }
program=$(command -v "$1") || program=$1
service="${CELDOMO_RINGSERVICE_BIN:-$(dirname "$program")/ringservice}"
port="${CELDOMO_RINGSERVICE_PORT:-18642}"

service_pid=""
stop_service() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null
        wait "$service_pid" 2>/dev/null
    fi
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if [ -z "${CELDOMO_RING_SERVICE:-}" ]; then
    if ! listening; then
        [ -x "$service" ] || {
            echo "no ringservice at $service (CELDOMO_RINGSERVICE_BIN names one)" >&2
            exit 1
        }
        data="${XDG_DATA_HOME:-$HOME/.local/share}/celdomo/ringservice"
        "$service" --host 127.0.0.1 --port "$port" --data "$data" >/dev/null &
        service_pid=$!
        trap stop_service EXIT
        trap 'exit 130' INT TERM
        for _ in $(seq 50); do
            listening && break
            kill -0 "$service_pid" 2>/dev/null || { echo "ringservice did not start" >&2; break; }
            sleep 0.1
        done
    fi
    export CELDOMO_RING_SERVICE="http://127.0.0.1:$port"
fi

"$@"
