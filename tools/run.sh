#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Without a CELDOMO_RING_SERVICE
# setting, the reference ringtone service is started on loopback for the program's run (unless
# one already listens there) and stopped when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

program=build/bin/celdomo
[ -x "$program" ] || program=build/bin/ringcut

service_pid=""
stop_service() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
}
listening() { (exec 3<>/dev/tcp/127.0.0.1/18642) 2>/dev/null; }

if [ -z "${CELDOMO_RING_SERVICE:-}" ]; then
    if ! listening; then
        data="${XDG_DATA_HOME:-$HOME/.local/share}/celdomo/ringservice"
        build/bin/ringservice --host 127.0.0.1 --port 18642 --data "$data" >/dev/null &
        service_pid=$!
        trap stop_service EXIT
        trap 'exit 130' INT TERM
        for _ in $(seq 50); do
            listening && break
            kill -0 "$service_pid" 2>/dev/null || { echo "ringservice did not start" >&2; break; }
            sleep 0.1
        done
    fi
    export CELDOMO_RING_SERVICE=http://127.0.0.1:18642
fi

if [ "$program" = build/bin/ringcut ]; then
    "$program" --help
else
    "$program" "$@"
fi
