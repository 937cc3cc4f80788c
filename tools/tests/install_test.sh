#!/usr/bin/env bash
# The install tree as a user gets it: `cmake --install` of the release tree into a temporary
# DESTDIR, the prefix then moved elsewhere, and every program run from there with the build tree
# and the source tree's data out of reach (a mount namespace of its own hides both, when run as
# root): the batch jobs, --help and --version, where settings and logs go, a missing data file,
# and the manual pages against --help.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
src="$(cd "$2" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
programs=(sondrel veshmar orlinth tambrel)

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
# The lookup is relative to each executable: a prefix moved as a whole keeps working.
mv "$work/dest/usr" "$work/prefix"
root="$work/prefix"
for p in "${programs[@]}"; do [ -x "$root/bin/$p" ] || fail "$p is not in bin"; done
for f in lib/dicomsuite/libsondrel_windows.so lib/dicomsuite/libsondrel_browser.so lib/dicomsuite/libveshmar_windows.so share/dicomsuite/DCMDic.Txt \
         share/dicomsuite/veshmar.Ini share/dicomsuite/help/index.htm share/dicomsuite/BasicProfile.ini; do
  [ -f "$root/$f" ] || fail "$f is not installed"
done
# Nothing else: programs, window libraries, data, and what the desktop and the package need.
extra="$(cd "$root" && find . -type f | grep -Ev '^\./(bin/[a-z]+|lib/dicomsuite/lib[a-z]+_(windows|browser)\.so|share/dicomsuite/.*|share/man/man1/[a-z]+\.1\.gz|share/applications/[a-z]+\.desktop|share/icons/hicolor/[0-9]+x[0-9]+/apps/[a-z]+\.png|share/metainfo/org\.dicomsuite\.[a-z]+\.metainfo\.xml|share/doc/dicomsuite/(copyright|changelog\.gz))$')"
[ -z "$extra" ] || fail "installed beyond the layout: $extra"

mkdir -p "$work/in" "$work/home"
cp "$src/samples/sample.pcap" "$src/samples/sample.dcm" "$work/in/"
# What the build tree's program writes, to compare with the installed one's.
(cd "$work" && env HOME="$work/build-home" XDG_CONFIG_HOME="$work/build-home/cfg" \
   "$build/analyser/app/sondrel" -s -et -ed -em -i in/sample.pcap -o expected/ >/dev/null 2>&1) ||
  fail "the build tree's export failed"

hide=()
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  # shellcheck disable=SC2016
  hide=(unshare --mount sh -c 'mount -t tmpfs tmpfs "$1" && mount -t tmpfs tmpfs "$2/data" && shift 2 && exec "$@"' sh
        "$build" "$src")
else
  echo "not root: the build tree stays in reach (the lookup never looks there)" >&2
fi
run() {  # runs a command of the install tree in the user's clean environment; sets status, out, err
  out="$(cd "$work" && env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/cfg" XDG_STATE_HOME="$work/home/state" \
         PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "${hide[@]}" "$@" 2>"$work/err")"
  status=$?
  err="$(cat "$work/err")"
}
before="$(cd "$root" && find . | sort)"

run "$root/bin/sondrel" -s -et -ed -em -i in/sample.pcap -o out/
[ "$status" -eq 0 ] || fail "sondrel batch export: status $status: $err"
diff -r "$work/expected" "$work/out" >/dev/null || fail "the installed sondrel's exports differ from the build tree's"
run "$root/bin/veshmar" /T file /S "$work/in/sample.dcm" /D "$work/deid.dcm" /C
[ "$status" -eq 0 ] || fail "veshmar batch run: status $status: $err"
[ "$out" = "Anonymized:1, Succeeded:1 with 0 warning(s)" ] || fail "veshmar said: $out"
[ -s "$work/deid.dcm" ] || fail "veshmar wrote nothing"

for p in "${programs[@]}"; do
  run "$root/bin/$p" --help
  [ "$status" -eq 0 ] && [ -z "$err" ] || fail "$p --help: status $status: $err"
  [[ "$out" == "$p - "*"Usage: $p"*"Options:"*"Exit status:"*"Environment:"*"Files:"* ]] || fail "$p --help says: $out"
  help="$out"
  run "$root/bin/$p" --version
  [ "$status" -eq 0 ] || fail "$p --version: status $status"
  [[ "$(sed -n 1p <<<"$out")" =~ ^$p\ \(dicomsuite\)\ [0-9.]+$ ]] &&
    [[ "$(sed -n 2p <<<"$out")" =~ ^commit\ ([0-9a-f]+(-dirty)?|unknown)$ ]] || fail "$p --version says: $out"

  # The manual page is made from --help: every switch listed there is in its OPTIONS, and groff
  # has nothing to warn about.
  page="$root/share/man/man1/$p.1.gz"
  warnings="$(zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1)"
  [ -z "$warnings" ] || fail "groff warns about $p(1): $warnings"
  text="$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>"$work/man.err" | col -b)"
  [ -s "$work/man.err" ] && fail "man -l $p.1: $(cat "$work/man.err")"
  options="$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")"
  switches="$(sed -n '/^Options:$/,/^$/p' <<<"$help" | grep -E '^  [-/]' | sed -E 's/^  //; s/  .*//' | tr ',' '\n' |
              awk '{print $1}')"
  [ -n "$switches" ] || fail "$p --help lists no switch"
  for s in $switches; do
    grep -qE "(^ +|, )$(sed 's/[?]/[?]/g' <<<"$s")(,| |$)" <<<"$options" || fail "$p(1) does not list $s"
  done
  # orlinth and tambrel parse no switch of their own but --help and --version (tambrel hands the
  # ones after --webEngineArgs to the browser engine).
  case "$p" in
    orlinth) [ "$(echo $switches)" = "--help --version" ] || fail "orlinth lists $switches" ;;
    tambrel) [ "$(echo $switches)" = "--webEngineArgs --help --version" ] || fail "tambrel lists $switches" ;;
  esac
done

# Settings and logs are the user's, never beside the installed programs.
[ -f "$work/home/cfg/sondrel/sondrel.Ini" ] || fail "no sondrel settings in XDG_CONFIG_HOME"
[ -f "$work/home/cfg/veshmar/veshmar.Ini" ] || fail "no veshmar settings in XDG_CONFIG_HOME"
ls "$work/home/state/veshmar/log/"*.log >/dev/null 2>&1 || fail "no veshmar run log in XDG_STATE_HOME"
[ "$(cd "$root" && find . | sort)" = "$before" ] || fail "the programs wrote into the install tree"

# A missing data file is named with the folders looked in (status 1).
rm "$root/share/dicomsuite/DVTSOPDef.txt"
run "$root/bin/sondrel" -s -et -i in/sample.pcap -o out2/
[ "$status" -eq 1 ] || fail "sondrel without DVTSOPDef.txt: status $status"
[ "$err" = "sondrel: the data file DVTSOPDef.txt is missing: looked in $root/share/dicomsuite/ and $root/bin/." ] ||
  fail "sondrel without DVTSOPDef.txt says: $err"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)" >&2; exit 1; fi
echo "install tree: all checks passed"
