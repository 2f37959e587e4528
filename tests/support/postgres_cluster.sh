#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests of the central journal:
#   postgres_cluster.sh start DIR   make a cluster in DIR and start it
#   postgres_cluster.sh stop DIR    stop it (DIR stays for a look after)
# initdb and pg_ctl come from Debian's postgresql package. The server runs
# as an unprivileged user when this runs as root (PostgreSQL refuses root),
# and listens on a Unix socket in DIR only, never on the network. Role
# "haldra" with the password in DIR/password (SCRAM), database "journal";
# DIR/pgpass holds the line a client needs.
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "postgres_cluster: no PostgreSQL server installed" >&2; exit 2; }
command=${1:?start or stop}
dir=$(realpath -m "${2:?a folder}")
owner=$(id -un)
[ "$(id -u)" -eq 0 ] && owner=nobody

as_owner() {
  if [ "$owner" = "$(id -un)" ]; then "$@"; else runuser -u "$owner" -- "$@"; fi
}

case "$command" in
  start)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "haldra-test-$$-$RANDOM" > "$dir/password"
    chown -R "$owner" "$dir"
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U haldra --pwfile="$dir/password" \
      --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-k $dir -c listen_addresses= -c fsync=off" start >/dev/null
    echo "$dir:5432:*:haldra:$(cat "$dir/password")" > "$dir/pgpass"
    chown "$owner" "$dir/pgpass"
    chmod 600 "$dir/pgpass"
    PGPASSFILE="$dir/pgpass" as_owner "$bin/createdb" -w -h "$dir" -U haldra journal
    ;;
  stop)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
