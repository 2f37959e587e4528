#!/usr/bin/env bash
# Packs the build with cpack into a temporary folder and checks the .deb as a
# lab PC would get it.
#   package_test.sh BUILD_DIR VERSION APP_ID ICON_SIZE...
set -euo pipefail

build=$1 version=$2 app_id=$3
shift 3
icon_sizes=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(echo "$work"/out/*.deb)
[ -f "$deb" ] || { echo "FAIL: no single .deb: $deb" >&2; exit 1; }
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "haldra-control-panel_${version}_${arch}.deb" ] \
  || fail "file name $(basename "$deb")"

# Contents: what the lab PC needs, and nothing outside /usr but the
# station's files under /etc and the journal service's units.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' >"$work/files"
expected=(
  /usr/bin/haldra-control-panel /usr/bin/haldra-cli /usr/bin/haldra-sim
  /etc/haldra-control-panel/haldra-control-panel.conf
  /usr/share/applications/"$app_id".desktop
  /usr/share/metainfo/"$app_id".metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/haldra-control-panel.svg
)
for program in haldra-control-panel haldra-cli haldra-sim; do
  expected+=(/usr/share/man/man1/"$program".1.gz)
done
for size in "${icon_sizes[@]}"; do
  expected+=(/usr/share/icons/hicolor/"${size}x${size}"/apps/haldra-control-panel.png)
done
for doc in copyright changelog.gz README.md.gz 99-haldra-serial.rules docs/operating.md.gz \
  docs/station-setup.md.gz docs/journal-server-operations.md.gz; do
  expected+=(/usr/share/doc/haldra-control-panel/"$doc")
done
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "missing $file"
done
allowed='/usr(/.*)?|/etc|/etc/haldra-control-panel(/haldra-control-panel\.conf)?'
allowed+='|/etc/pam\.d(/haldra-control-panel)?|/lib|/lib/systemd|/lib/systemd/system'
allowed+='|/lib/systemd/system/haldra-journald\.(service|socket)'
outside=$(grep -vE "^($allowed)?\$" "$work/files" || true)
[ -z "$outside" ] || fail "outside /usr: $outside"

# Every file under /etc is a conffile, so that dpkg keeps a station's changes
# at upgrades, and nothing else is.
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | grep '^/etc/' | sort \
  >"$work/etc-files" || true
sort "$work/control/conffiles" 2>/dev/null >"$work/conffiles" || fail "no conffiles"
diff -u "$work/etc-files" "$work/conffiles" >&2 || fail "conffiles differ from the files in /etc"

# The station's set-up: present, runnable, valid shell.
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || { fail "no executable $script"; continue; }
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done

# Control fields: the version the programs report, shared libraries found by
# dpkg-shlibdeps, and the SQL driver plugins it cannot see.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# adduser: postinst makes the service's account and the role groups with it.
for package in libqt6widgets6 libqt6sql6 libqt6sql6-sqlite libqt6sql6-psql adduser; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done

# The unpacked programs start from where they were installed.
dpkg-deb -x "$deb" "$work/root"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "metainfo invalid"; }
"$work/root/usr/bin/haldra-cli" --help >/dev/null || fail "haldra-cli --help"
# The station's configuration as shipped sets nothing: every key is behind
# ";" (QSettings takes a "#" line with "=" in it for a key).
set_keys=$(grep -vnE '^[[:space:]]*(;.*|\[[^]]+\][[:space:]]*)?$' \
  "$work/root/etc/haldra-control-panel/haldra-control-panel.conf" || true)
[ -z "$set_keys" ] || fail "the shipped configuration sets keys: $set_keys"
for program in haldra-control-panel haldra-cli haldra-sim; do
  said=$("$work/root/usr/bin/$program" --version) || true
  [ "$said" = "$program $version" ] || fail "$program --version said '$said'"
done

# lintian's errors fail; its warnings show in the log.
lintian --tag-display-limit 0 --fail-on error "$deb" || fail "lintian reports errors"

[ "$failures" -eq 0 ]
echo "package: $(basename "$deb") checked"
