#!/usr/bin/env bash
# The whole window program's peak as a user measures it: `sondrel FILE` under Xvfb at 1366x768x24,
# the parse wizard taken by pressing Return while a window named "Parse file" exists (xdotool),
# VmHWM of the process read from /proc until, the wizard gone, it has not grown for SETTLE
# seconds (default 20).
# Without FILE, the program idle. The program runs from a private copy of BUILD's program folder
# (its settings are kept beside it in a build tree), which is removed afterwards.
#   bash bench/capwindows/user_peak.sh BUILD_DIR [FILE]
# Prints: peak VmHWM, then VmRSS, RssAnon and RssFile at the end, in MB.
set -euo pipefail
build=$(cd "${1:?usage: user_peak.sh BUILD_DIR [FILE]}" && pwd)
file=${2:-}
[ -z "$file" ] || file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
settle=${SETTLE:-20}
work=$(mktemp -d /tmp/user-peak-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/home"
for f in "$build"/analyser/app/sondrel "$build"/analyser/app/lib*.so "$build"/analyser/app/*.Ini \
         "$build"/analyser/app/*.Txt "$build"/analyser/app/*.txt "$build"/analyser/app/*.xsl "$build"/analyser/app/*.xml \
         "$build"/analyser/app/*.html; do
  cp "$f" "$work/prog/"
done
export WORK="$work" FILE="$file" SETTLE="$settle"
xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
  set -u
  cd "$WORK/home"
  env XDG_CONFIG_HOME="$WORK/home" HOME="$WORK/home" "$WORK/prog/sondrel" ${FILE:+"$FILE"} >"$WORK/out.log" 2>&1 &
  pid=$!
  mb() { awk -v k="$1:" '"'"'$1 == k {printf "%d", $2 / 1024}'"'"' /proc/$pid/status; }
  last=0; still=0; wizard=0
  [ -n "$FILE" ] || wizard=2  # idle: nothing to wait for
  while kill -0 $pid 2>/dev/null; do
    shown=$(xdotool search --onlyvisible --name "^Parse file" 2>/dev/null || true)
    for w in $shown; do
      wizard=1
      # Only into the wizard itself: a key to another window (the splash) would be lost or worse.
      timeout 5 xdotool windowfocus --sync "$w" >/dev/null 2>&1 || true
      [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ] && xdotool key Return 2>/dev/null || true
    done
    [ -z "$shown" ] && [ $wizard = 1 ] && wizard=2
    hwm=$(mb VmHWM)
    [ -z "${TRACE:-}" ] || echo "wizard=$wizard shown=[$shown] hwm=$hwm focus=$(xdotool getwindowfocus getwindowname 2>/dev/null)" >&2
    if [ "$hwm" = "$last" ] && [ $wizard = 2 ]; then still=$((still + 1)); else still=0; last=$hwm; fi
    [ $((still * 2)) -ge "$SETTLE" ] && break
    # A key every 2 s: the next page of the wizard is up by then even on a loaded machine.
    sleep 2
  done
  echo "peak VmHWM $(mb VmHWM) MB, VmRSS $(mb VmRSS) MB, RssAnon $(mb RssAnon) MB, RssFile $(mb RssFile) MB"
  grep -c "WebEngineCore" /proc/$pid/maps | sed "s/^/WebEngineCore mappings: /"
  if [ -n "${TRACE:-}" ]; then
    cat "$WORK/out.log" >&2
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do echo "window: $(xdotool getwindowname "$w")" >&2; done
  fi
  kill $pid; wait $pid 2>/dev/null
'
