#!/usr/bin/env bash
# Load figures of the reference ring service: bench/ringservice_load against the embedded
# SQLite catalogue, then against a throw-away PostgreSQL cluster (fsync on, unix socket in a
# temporary folder; run as "nobody" under root, as initdb refuses root).
#   bash bench/ringservice_load.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
load="$build/bin/ringservice_load"
[ -x "$load" ] || { echo "build $load first" >&2; exit 1; }

echo "== SQLite"
"$load"

pgbin=/usr/lib/postgresql/15/bin
if [ ! -x "$pgbin/initdb" ]; then
    echo "== PostgreSQL: skipped, no server programs in $pgbin"
    exit 0
fi
work=$(mktemp -d /tmp/ringservice-pg-XXXXXX)
as=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$work"
    as=(runuser -u nobody --)
fi
stop() {
    "${as[@]}" "$pgbin/pg_ctl" -D "$work/db" -m fast stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap stop EXIT
"${as[@]}" "$pgbin/initdb" -D "$work/db" -U celdomo -A trust -E UTF8 --no-locale >/dev/null
"${as[@]}" "$pgbin/pg_ctl" -D "$work/db" -l "$work/server.log" -w \
    -o "-k $work -p 54330 -c listen_addresses='' -c max_connections=200" start >/dev/null
echo "== PostgreSQL 15 (one service process, fsync on)"
"$load" --database "postgresql:///postgres?host=$work&port=54330&user=celdomo"
if [ -x /usr/sbin/nginx ]; then
    echo "== PostgreSQL 15, three service processes behind nginx"
    "${as[@]}" "$pgbin/psql" -h "$work" -p 54330 -U celdomo -d postgres -qc "CREATE DATABASE nodes"
    "$load" --database "postgresql:///nodes?host=$work&port=54330&user=celdomo" --through-nginx
else
    echo "== nginx: skipped, no /usr/sbin/nginx (Debian package nginx-light)"
fi
