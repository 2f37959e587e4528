#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests of the central journal:
#   postgres_cluster.sh start DIR    make a cluster for DIR and start it
#   postgres_cluster.sh halt DIR     stop its server, keeping its data
#   postgres_cluster.sh resume DIR   start the halted server again
#   postgres_cluster.sh stop DIR     stop it for good
# initdb and pg_ctl come from Debian's postgresql package. The server runs
# as an unprivileged user when this runs as root (PostgreSQL refuses root),
# and listens on a Unix socket in its folder only, never on the network.
# The cluster lives in DIR when that user can reach it and the socket's path
# is short enough, else in a folder of its own under /tmp; DIR/home names
# it. Role "haldra" with a random password (SCRAM), database "journal";
# HOME/pgpass holds the line a client needs, DIR/url the URL to give it.
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "postgres_cluster: no PostgreSQL server installed" >&2; exit 2; }
command=${1:?start, halt, resume or stop}
dir=$(realpath -m "${2:?a folder}")
owner=$(id -un)
[ "$(id -u)" -eq 0 ] && owner=nobody

as_owner() {
  if [ "$owner" = "$(id -un)" ]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}

home() { cat "$dir/home"; }

server() {
  local home
  home=$(home)
  as_owner "$bin/pg_ctl" -D "$home/data" -l "$home/server.log" -w \
    -o "-k $home -c listen_addresses= -c fsync=off" "$@" >/dev/null
}

case "$command" in
  start)
    [ -f "$dir/home" ] && "$0" stop "$dir" 2>/dev/null || true
    rm -rf "$dir"
    mkdir -p "$dir"
    home=$dir
    chown "$owner" "$dir"
    # A Unix socket's path has at most 107 bytes.
    if [ ${#dir} -gt 80 ] || ! as_owner test -w "$dir"; then
      home=$(mktemp -d /tmp/haldra-pg.XXXXXX)
      chown "$owner" "$home"
    fi
    echo "$home" > "$dir/home"
    echo "haldra-test-$$-$RANDOM$RANDOM" > "$home/password"
    chown "$owner" "$home/password"
    chmod 700 "$home"
    as_owner "$bin/initdb" -D "$home/data" -U haldra --pwfile="$home/password" \
      --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$home/initdb.log"
    server start
    echo "$home:5432:*:haldra:$(cat "$home/password")" > "$home/pgpass"
    chown "$owner" "$home/pgpass"
    chmod 600 "$home/pgpass"
    PGPASSFILE="$home/pgpass" as_owner "$bin/createdb" -w -h "$home" -U haldra journal
    echo "postgresql://haldra@/journal?host=$home" > "$dir/url"
    ;;
  halt)
    as_owner "$bin/pg_ctl" -D "$(home)/data" -m fast -w stop >/dev/null
    ;;
  resume)
    as_owner "$bin/pg_ctl" -D "$(home)/data" status >/dev/null 2>&1 || server start
    ;;
  stop)
    home=$(home)
    as_owner "$bin/pg_ctl" -D "$home/data" -m immediate -w stop >/dev/null 2>&1 || true
    # A folder of its own under /tmp goes; one in DIR stays for a look.
    if [ "$home" != "$dir" ]; then rm -rf "$home"; fi
    rm -f "$dir/home"
    ;;
  *)
    echo "usage: $0 start|halt|resume|stop DIR" >&2
    exit 2
    ;;
esac
