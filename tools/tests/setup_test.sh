#!/usr/bin/env bash
# tools/setup.sh on a machine where dpkg knows none of the packages: stubs for dpkg-query, apt-get,
# sudo, debconf-set-selections and id on PATH record what the script asks for.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

stubs="$work/bin"
mkdir -p "$stubs"
log="$work/calls"
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
# Like the real one: an unknown package is reported on stderr and the exit status is 1.
stub dpkg-query 'echo "dpkg-query: no packages found matching ${*: -1}" >&2; exit 1'
stub apt-get 'echo "apt-get $*" >>"'"$log"'"
if [ "${1:-}" = install ] && [ -n "${STUB_APT_FAIL:-}" ]; then echo "E: Unable to locate package qt6-base-dev" >&2; exit 100; fi
exit 0'
stub sudo 'echo "sudo $1" >>"'"$log"'"; exec "$@"'
stub debconf-set-selections 'echo "debconf-set-selections $(cat)" >>"'"$log"'"'
stub id '[ "${1:-}" = -u ] && echo "${STUB_UID:-1000}"'

run_setup() {  # uid, apt failure flag; sets status and err
  : >"$log"
  err="$(STUB_UID="$1" STUB_APT_FAIL="$2" PATH="$stubs:/usr/bin:/bin" bash "$here/tools/setup.sh" --no-build 2>&1 >/dev/null)"
  status=$?
}

# Non-root: every apt-get call goes through sudo and every package is asked for.
run_setup 1000 ""
[ "$status" -eq 0 ] || fail "non-root run exited $status: $err"
grep -q '^sudo apt-get$' "$log" || fail "apt-get was not run through sudo"
grep -q '^apt-get update' "$log" || fail "no apt-get update"
install_line="$(grep '^apt-get install' "$log")"
for p in build-essential cmake qt6-base-dev libgtest-dev dcmtk tshark mdbtools slurm-wlm munge; do
  grep -qw -- "$p" <<<"$install_line" || fail "apt-get install does not ask for $p"
done
grep -q 'wireshark-common/install-setuid boolean false' "$log" || fail "tshark question not answered"

# Root: no sudo at all.
run_setup 0 ""
[ "$status" -eq 0 ] || fail "root run exited $status: $err"
grep -q '^sudo' "$log" && fail "sudo used as root"
grep -q '^apt-get install' "$log" || fail "root run did not install"

# A failing apt-get ends the script with its own error visible.
run_setup 1000 1
[ "$status" -ne 0 ] || fail "failing apt-get install gave exit 0"
grep -q 'E: Unable to locate package qt6-base-dev' <<<"$err" || fail "apt-get error hidden: $err"

((failures == 0)) && echo "setup test passed"
exit $((failures > 0))
