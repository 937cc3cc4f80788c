#!/bin/bash
# Whether two builds of the analyser give the same outputs, byte for byte: the text report
# (-et), the DVT scripts and value files (-ed) and the MergeDPM file (-em) of each capture, and
# the exit status of each run. For a change meant to leave outputs as they were (a speed or
# memory change): run it with the build before and the build after.
#
#   bench/report/compare_outputs.sh OLD_BUILD NEW_BUILD [CAPTURE...]
#
# Without captures it takes every capture file bundled with the repository's tests (the
# analyser's and the upper layer's test data, and samples). Prints one line per capture and
# export that differs and a count at the end; exits 1 when anything differs.
set -euo pipefail
old="$(cd "${1:?usage: $0 OLD_BUILD NEW_BUILD [CAPTURE...]}" && pwd)/analyser/app/sondrel"
new="$(cd "${2:?usage: $0 OLD_BUILD NEW_BUILD [CAPTURE...]}" && pwd)/analyser/app/sondrel"
shift 2
for program in "$old" "$new"; do
    [ -x "$program" ] || { echo "no $program: build the target sondrel first" >&2; exit 2; }
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
captures=("$@")
if [ ${#captures[@]} = 0 ]; then
    while IFS= read -r -d '' file; do captures+=("$file"); done < <(
        find "$root/analyser" "$root/core" "$root/samples" -type f \
            \( -name '*.pcap' -o -name '*.pcapng' -o -name '*.cap' -o -name '*.pcap.gz' \) -print0 | sort -z)
fi

work="$(mktemp -d -p "${TMPDIR:-/tmp}" compare_outputs.XXXXXX)"
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT

# run PROGRAM SIDE CAPTURE INDEX: the three exports into $work/SIDE/INDEX, each with its status.
run() {
    local program="$1" side="$2" capture="$3" index="$4" out="$work/$2/$4"
    mkdir -p "$out"
    local rc switch name
    for switch in et:report.txt ed:dvt em:mergedpm.txt; do
        name="${switch#*:}"
        rc=0
        (cd "$out" && "$program" -s "-${switch%%:*}" -i "$capture" -o "$out/$name" >/dev/null 2>&1) || rc=$?
        echo "$rc" >"$out/${name%.txt}.rc"
    done
    # The program's own log is not an output.
    find "$out" -maxdepth 1 -type f ! -name 'report.*' ! -name 'dvt.rc' ! -name 'mergedpm.*' -delete
}

differ=0
index=0
for capture in "${captures[@]}"; do
    index=$((index + 1))
    case "$capture" in /*) ;; *) capture="$PWD/$capture" ;; esac
    run "$old" old "$capture" "$index"
    run "$new" new "$capture" "$index"
    for part in report.rc report.txt dvt.rc dvt mergedpm.rc mergedpm.txt; do
        a="$work/old/$index/$part" b="$work/new/$index/$part"
        if [ ! -e "$a" ] && [ ! -e "$b" ]; then continue; fi
        if ! diff -r -q "$a" "$b" >/dev/null 2>&1; then
            echo "differs: $capture: $part"
            differ=$((differ + 1))
        fi
    done
    rm -rf "$work/old/$index" "$work/new/$index"
done
echo "$index captures compared; $differ outputs differ"
[ "$differ" = 0 ]
