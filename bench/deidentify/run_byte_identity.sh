#!/bin/bash
# Whether the workers of one run and the shards of a cluster run write what one single-threaded
# run writes, with the same run key: every output file (diff -r), the exported map (cmp), the run
# log (its destination paths aside), the printed summary and the exit status.
#   bench/deidentify/run_byte_identity.sh <build dir> [workers, default "2 8 13"] [shards, default 4]
# Trees: the suite's DICOM test files with the oracle tests' tree (a DICOMDIR set, an XML report,
# damaged files: make_tree.sh), and 20,000 files of 2,000 patients whose names the first half of
# the tree mentions in comments but only the second half records (make_patients.py 20000 10 1000).
# Rules: the shipped settings (names numbered, run log) and the benchmark's (bench.Ini, with the
# run log on). The shards run through tools/veshmar-slurm.sh on a private one-node cluster
# (tools/slurm-one-node.sh, as root); where that cannot start, the table says so.
# Prints one line per tree, rules and run; exits 1 when any differs.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
read -ra workers <<<"${2:-2 8 13}"
shards="${3:-4}"
work="$(mktemp -d)"
cluster="$work/cluster"
trap 'bash "$root/tools/slurm-one-node.sh" stop "$cluster"; rm -rf "$work"' EXIT
key=5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed

# The trees.
suite="$work/tree-suite"
(cd "$root" && git ls-files | grep -iE '\.dcm$|/DICOMDIR$' | while read -r f; do
  mkdir -p "$suite/$(dirname "$f")"; cp "$f" "$suite/$f"; done)
mkdir -p "$suite/oracle"
bash "$root/deidentify/engine/tests/data/make_tree.sh" "$suite/oracle" te damaged
python3 "$here/make_patients.py" "$work/tree-patients" 20000 10 1000

slurm=0
if bash "$root/tools/slurm-one-node.sh" start "$cluster" >/dev/null 2>"$work/cluster-said"; then
  slurm=1
  export SLURM_CONF="$cluster/slurm.conf"
fi

prog="$work/prog"
mkdir -p "$prog"
cp "$build/deidentify/app/veshmar" "$build/deidentify/app/DCMDic.Txt" "$prog/"

# run <label> <tree>: one run into out-<label>, its map, log, summary and status beside it.
run() {
  local label="$1" tree="$2" finish
  rm -rf "$prog/logs"
  if [ "$label" = slurm ]; then
    VESHMAR_RUN_KEY="$key" bash "$root/tools/veshmar-slurm.sh" --veshmar "$prog/veshmar" "$tree" "$work/out-$label" \
      "$work/run-$label" "$shards" /E "$work/map-$label" >"$work/ids" || return 1
    finish="$(awk '$1 == "finish" {print $2}' "$work/ids")"
    # Until the finish job has ended (a bound only against a hang).
    for ((i = 0; i < 36000; ++i)); do
      [ -z "$(squeue -h -j "$finish" -o %i)" ] && break
      sleep 0.1
    done
    scontrol -o show job "$finish" | grep -oE 'ExitCode=[0-9]+' | cut -d= -f2 >"$work/status-$label"
    grep -v '^veshmar-slurm: ' "$work/run-$label/slurm/finish-$finish.out" >"$work/said-$label"
  else
    VESHMAR_RUN_KEY="$key" "$prog/veshmar" /T folder /S "$tree" /D "$work/out-$label" /E "$work/map-$label" \
      /N "${label#N}" /C >"$work/said-$label" 2>&1
    echo $? >"$work/status-$label"
  fi
  sed "s|$work/out-$label|OUT|g" "$prog"/logs/[0-9]*.log >"$work/log-$label" 2>/dev/null
}

same() { if "$@" >/dev/null 2>&1; then echo same; else echo DIFFERENT; fi; }

status=0
printf '%-9s %-8s %-9s %-10s %-10s %-10s %-10s %s\n' tree rules run outputs map log summary "exit status"
for tree in suite patients; do
  for rules in shipped bench; do
    source="$root/data/veshmar.Ini"; [ "$rules" = bench ] && source="$here/bench.Ini"
    sed "s|^DCMDict=[^\r]*|DCMDict=$prog/DCMDic.Txt|; s|^LogFileDict=[^\r]*|LogFileDict=$prog/logs|; s|^DoNotWriteLog=[^\r]*|DoNotWriteLog=0|" \
      "$source" >"$prog/veshmar.Ini"
    rm -rf "$work"/out-* "$work"/map-* "$work"/run-*
    run N1 "$work/tree-$tree"
    labels=()
    for w in "${workers[@]}"; do labels+=("N$w"); done
    [ "$slurm" = 1 ] && labels+=(slurm)
    for label in "${labels[@]}"; do
      run "$label" "$work/tree-$tree"
      outputs="$(same diff -r "$work/out-N1" "$work/out-$label")"
      map="$(same cmp "$work/map-N1" "$work/map-$label")"
      log="$(same cmp "$work/log-N1" "$work/log-$label")"
      said="$(same cmp "$work/said-N1" "$work/said-$label")"
      exit_status="$(cat "$work/status-$label") ($(cat "$work/status-N1"))"
      name="/N ${label#N}"; [ "$label" = slurm ] && name="$shards shards"
      printf '%-9s %-8s %-9s %-10s %-10s %-10s %-10s %s\n' "$tree" "$rules" "$name" "$outputs" "$map" "$log" "$said" "$exit_status"
      [ "$outputs$map$log$said" = samesamesamesame ] && [ "$(cat "$work/status-$label")" = "$(cat "$work/status-N1")" ] || status=1
      rm -rf "$work/out-$label"
    done
    echo "          ($(find "$work/out-N1" -type f | wc -l) files written, $(wc -l <"$work/map-N1") map lines, summary: $(tr -d '\r' <"$work/said-N1" | paste -sd' '))"
  done
done
[ "$slurm" = 1 ] || echo "no Slurm shards: $(cat "$work/cluster-said")"
exit $status
