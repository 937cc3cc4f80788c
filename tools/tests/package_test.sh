#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` of the release tree (into a temporary folder) makes
# dicomsuite_<version>_amd64.deb, with computed dependencies, the copyright file, the gzipped
# changelog and manual pages where Debian keeps them; lintian finds no error in it, and its menu
# entries and metainfo pass desktop-file-validate and appstreamcli validate.
#   package_test.sh BUILD_DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$work/out/dicomsuite_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: no $deb: $(ls "$work/out")" >&2; exit 1; }

info="$(dpkg-deb --info "$deb")"
grep -q '^ Package: dicomsuite$' <<<"$info" || fail "package name: $info"
grep -q '^ Architecture: amd64$' <<<"$info" || fail "architecture: $info"
grep -Eq '^ Depends: .*libqt6widgets6' <<<"$info" || fail "dependencies not computed: $info"
contents="$(dpkg-deb --contents "$deb" | awk '{print $6}')"
for f in ./usr/bin/sondrel ./usr/bin/veshmar ./usr/bin/orlinth ./usr/bin/tambrel \
         ./usr/lib/dicomsuite/libsondrel_windows.so ./usr/lib/dicomsuite/libsondrel_browser.so ./usr/share/dicomsuite/DCMDic.Txt \
         ./usr/share/doc/dicomsuite/copyright ./usr/share/doc/dicomsuite/changelog.gz \
         ./usr/share/man/man1/sondrel.1.gz ./usr/share/applications/sondrel.desktop \
         ./usr/share/icons/hicolor/48x48/apps/sondrel.png; do
  grep -qxF "$f" <<<"$contents" || fail "$f is not in the package"
done

lintian --no-cfg "$deb" >"$work/lintian" 2>&1
[ -n "${KEEP_LINTIAN:-}" ] && cp "$work/lintian" "$KEEP_LINTIAN"
errors="$(grep '^E: ' "$work/lintian")"
[ -z "$errors" ] || fail "lintian: $errors"

dpkg-deb -x "$deb" "$work/root"
for f in "$work/root/usr/share/applications/"*.desktop; do
  said="$(desktop-file-validate "$f" 2>&1)" || fail "desktop-file-validate $(basename "$f"): $said"
  [ -z "$said" ] || fail "desktop-file-validate $(basename "$f"): $said"
done
grep -q '^MimeType=application/vnd.tcpdump.pcap;application/x-pcapng;application/dicom;$' \
  "$work/root/usr/share/applications/sondrel.desktop" || fail "sondrel.desktop does not open captures and DICOM files"
for f in "$work/root/usr/share/metainfo/"*.metainfo.xml; do
  said="$(appstreamcli validate --no-net "$f" 2>&1)" || fail "appstreamcli validate $(basename "$f"): $said"
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)" >&2; exit 1; fi
echo "package: all checks passed"
