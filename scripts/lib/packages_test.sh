#!/usr/bin/env bash
# The packaging stage of scripts/test (as root: it installs and removes a Debian package).
#
#   scripts/lib/packages_test.sh [BUILD_TREE]     (build/test unless named; already built)
#
# Builds the packages from the tree with scripts/package (which checks the manual pages, runs
# lintian and checks the archive's list of run-time packages), installs the .deb with dpkg -i,
# runs the installed publisher (--version, its manual page, a key, two signed releases, verify),
# purges the package and checks that nothing it installed remains; then unpacks the updater's
# archive into a fresh program folder, writes its updateset.inf from the archive's sample, and
# runs a whole signed update with it against pyftpdlib on 127.0.43.1 port 21, serving the two
# releases just published.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$ROOT"
tree="${1:-build/test}"
package=korvane-publisher
address=127.0.43.1

fail() { echo "packages: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installs a Debian package: run as root"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
  fail "$package is installed already; this stage installs and purges it: purge it first"
fi
[ ! -e /usr/bin/publisher ] || fail "/usr/bin/publisher exists and belongs to no $package"

scripts/package --tree "$tree" build/packages
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$tree/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
deb="build/packages/${package}_${version}-1_${arch}.deb"
archive="build/packages/korvane-updater-${version}-${arch}.tar.gz"

work="$(mktemp -d "${TMPDIR:-/tmp}/updater-packages.XXXXXX")"
installed=false
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if $installed; then dpkg --purge "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== dpkg -i $deb"
dpkg -i "$deb"
installed=true
dpkg -L "$package" >"$work/installed.txt"
[ "$(command -v publisher)" = /usr/bin/publisher ] || fail "publisher is not /usr/bin/publisher on the PATH"
[ "$(publisher --version)" = "publisher $version" ] || fail "publisher --version says: $(publisher --version)"
echo "publisher --version: $(publisher --version)"
page="$(man -w publisher)"
[ "$page" = /usr/share/man/man1/publisher.1.gz ] || fail "man -w publisher: $page"
echo "man -w publisher: $page"
for example in korvane-resign.service korvane-resign.timer; do
  [ -f "/usr/share/doc/$package/examples/$example" ] || fail "no example $example"
done

echo "== two signed releases with the installed publisher"
mirror="$work/server/qt482"
mkdir -p "$mirror" "$work/release-1/Bin" "$work/release-1/Report"
printf '#!/bin/sh\necho main program 1\n' >"$work/release-1/Oxbar_tn.exe"
printf 'core 1\n' >"$work/release-1/Bin/kvcore.dll"
printf 'report 1\n' >"$work/release-1/Report/monthly.txt"
(
  cd "$work"
  publisher keygen --unencrypted --public-key release.pub --secret-key release.key
  publisher publish release-1 --server "$mirror" --key release.key
  cp -r release-1 release-2
  printf '#!/bin/sh\necho main program 2\n' >release-2/Oxbar_tn.exe
  printf 'report 2\n' >release-2/Report/monthly.txt
  publisher publish release-2 --server "$mirror" --key release.key --valid-days 7
  publisher verify --server "$mirror" --public-key release.pub
)

echo "== dpkg --purge $package"
dpkg --purge "$package"
installed=false
remains=()
while read -r path; do
  [ "$path" = "/." ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder other packages share (/usr/bin, /usr/share/man/man1) stays.
    dpkg -S "$path" >/dev/null 2>&1 || remains+=("$path")
  elif [ -e "$path" ] || [ -L "$path" ]; then
    remains+=("$path")
  fi
done <"$work/installed.txt"
[ ${#remains[@]} -eq 0 ] || fail "left behind after the purge: ${remains[*]}"
echo "nothing of the $(wc -l <"$work/installed.txt") paths it installed remains"

echo "== the updater from $archive, a whole update against pyftpdlib"
program="$work/program"
mkdir -p "$program"
tar -xzf "$archive" -C "$program" --strip-components=1
[ "$("$program/updater" --version | head -1)" = "updater $version" ] || fail "updater --version: $("$program/updater" --version)"
printf '#!/bin/sh\necho main program 1\n' >"$program/Oxbar_tn.exe"
chmod +x "$program/Oxbar_tn.exe"
# The sample with the test server's address, passive mode and the release key; the login, the
# product folder, the versions and the main program are the sample's own (the defaults).
sed -e "s/^updateadd=.*/updateadd=$address/" -e 's/^;passive=1$/passive=1/' \
  -e "s|^;public_key=.*|public_key=$(sed -n 2p "$work/release.pub")|" \
  "$program/updateset.inf.sample" >"$program/updateset.inf"

/usr/bin/python3 tests/support/ftp_server.py --root "$work/server" --address "$address" --port 21 \
  --user tarnivelo --password qmzwkt >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q '^PORT ' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; fail "pyftpdlib did not start on $address port 21"; }
  sleep 0.1
done
grep -q '^PORT ' "$work/server.out" || fail "pyftpdlib did not report its port"

status=0
"$program/updater" --update --no-start --json >"$work/result.json" || status=$?
cat "$work/result.json"
[ "$status" -eq 11 ] || fail "updater --update --no-start ended $status, not 11 (updated)"
grep -q '^client_version=2' "$program/updateset.inf" || fail "client_version=2 not recorded"
grep -q '^signed_release=2' "$program/updateset.inf" || fail "signed_release=2 not recorded"
cmp "$program/Oxbar_tn.exe" "$work/release-2/Oxbar_tn.exe" || fail "the main program was not replaced"
cmp "$program/Update/Report/monthly.txt" "$work/release-2/Report/monthly.txt" || fail "Report/monthly.txt not fetched"
echo "updated to release 2 from the archive's updater: versions recorded, main program replaced"
