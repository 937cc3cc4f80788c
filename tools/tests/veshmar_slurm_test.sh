#!/usr/bin/env bash
# tools/veshmar-slurm.sh on a private one-node Slurm cluster (tools/slurm-one-node.sh).
#   tools/tests/veshmar_slurm_test.sh <veshmar program>
# 1. The job chain, with a stand-in for veshmar that records each step it is started for: a table
#    of runs whose rows break what the chain rests on (every learn before the merge, the merge
#    before every write, the writes before finish; one run key for every step, passed through the
#    run folder; the arguments as they were given; a failed shard still ends in finish; a re-run
#    of one shard's write).
# 2. veshmar itself, 4 shards, against one single-threaded run (/N 1) with the same run key: the
#    outputs, the map and the run log byte for byte (the destination's path aside), the summary and
#    the exit status the same; with a key given, an imported map's key, a learn and a write that
#    fail (the run names the shard) and run again with --from. Skipped with a line when this
#    veshmar has no steps (/STEP).
# Exits 77 (CTest's skip) with one line when the machine cannot run the daemons.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
cluster="$work/cluster"
cleanup() { bash "$here/tools/slurm-one-node.sh" stop "$cluster"; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 1' TERM INT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

bash "$here/tools/slurm-one-node.sh" start "$cluster" $$ >/dev/null
status=$?
[ "$status" -eq 77 ] && exit 77
[ "$status" -eq 0 ] || { echo "FAIL: the one-node cluster did not start" >&2; exit 1; }
export SLURM_CONF="$cluster/slurm.conf"
slurm="$here/tools/veshmar-slurm.sh"
unset VESHMAR_RUN_KEY

# Waits until none of the jobs is queued or running: an outcome, with a bound only against a hang.
wait_jobs() {  # job ids...
  local ids i
  ids="$(IFS=,; echo "$*")"
  for ((i = 0; i < 6000; ++i)); do
    [ -z "$(squeue -h -j "$ids" -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  fail "jobs $ids still queued after 600 s"; squeue >&2; tail -n 20 "$cluster/log/slurmctld.log" >&2
  return 1
}
# The state and exit code of a job that has ended, e.g. "COMPLETED 0:0".
job_end() { scontrol -o show job "$1" | grep -oE 'JobState=[A-Z_]+|ExitCode=[0-9:]+' | cut -d= -f2 | paste -sd' '; }
job_id() { awk -v step="$1" '$1 == step {print $2}' "$2"; }

# ---- 1. the chain, with a stand-in ----
standin="$work/standin.sh"
cat >"$standin" <<'STANDIN'
#!/usr/bin/env bash
# Records "STEP SHARD KEY [argument]..." (KEY: VESHMAR_RUN_KEY, else "folder:" and the run folder's
# key file) and fails where the run folder holds fail-STEP-SHARD; as veshmar's merge, it fails when
# a learn did not finish.
n=$#
args=("$@")
step="${args[n-6]}" shard="${args[n-4]}" run="${args[n-2]}"
key="${VESHMAR_RUN_KEY:-folder:$(cat "$run/key" 2>/dev/null)}"
# One write per line: the shards of an array run at once and append to the same trace.
line="$(printf '%s %s %s' "$step" "$shard" "$key"; printf ' [%s]' "${args[@]:0:n-7}")"
printf '%s\n' "$line" >>"$run/trace"
[ ! -e "$run/fail-$step-${shard%/*}" ] || exit 2
if [ "$step" = merge ]; then
  for ((i = 1; i <= ${shard#*/}; ++i)); do [ -e "$run/learnt.$i" ] || exit 2; done
fi
[ "$step" != learn ] || touch "$run/learnt.${shard%/*}"
STANDIN
chmod +x "$standin"
mkdir -p "$work/src"
given_key=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
odd='a b;$(touch pwned) `x` * "q" '\''s'\'' -x'

# name | N | failing step-shard | VESHMAR_RUN_KEY | --from write --shards, submitted after the first
#      | the phases the trace must show (a phase: one step, its shards in any order)
rows=(
  "plain|3|||     |learn:1,2,3 merge:0 write:1,2,3 finish:0"
  "one shard|1|||  |learn:1 merge:0 write:1 finish:0"
  "learn fails|3|learn-2|| |learn:1,2,3 merge:0 finish:0"
  "merge fails|2|merge-0|| |learn:1,2 merge:0 finish:0"
  "write fails, re-run|3|write-2||2|learn:1,2,3 merge:0 write:1,2,3 finish:0 write:2 finish:0"
  "key given|2||$given_key| |learn:1,2 merge:0 write:1,2 finish:0"
)
submitted=()
for i in "${!rows[@]}"; do
  IFS='|' read -r name count failing key _ _ <<<"${rows[$i]}"
  run="$work/run$i"
  mkdir -p "$run"
  chmod 0755 "$run"
  [ -z "$failing" ] || touch "$run/fail-$failing"
  extra=(/IF "$odd")
  if [ -n "$key" ]; then
    VESHMAR_RUN_KEY="$key" "$slurm" --veshmar "$standin" "$work/src" "$work/dest $i" "$run" "$count" "${extra[@]}" >"$work/ids$i"
  else
    "$slurm" --veshmar "$standin" "$work/src" "$work/dest $i" "$run" "$count" "${extra[@]}" >"$work/ids$i"
  fi || fail "$name: submission failed"
  submitted+=("$(job_id finish "$work/ids$i")")
done
wait_jobs "${submitted[@]}"
submitted=()
for i in "${!rows[@]}"; do
  IFS='|' read -r name count failing key rerun _ <<<"${rows[$i]}"
  rerun="${rerun// /}"
  [ -n "$rerun" ] || continue
  rm -f "$work/run$i/fail-$failing"
  "$slurm" --veshmar "$standin" --from write --shards "$rerun" "$work/src" "$work/dest $i" "$work/run$i" "$count" \
    /IF "$odd" >"$work/rerun$i" || fail "$name: the re-run's submission failed"
  [ "$(cut -d' ' -f1 "$work/rerun$i" | paste -sd' ')" = "write finish" ] || fail "$name: re-run submitted $(cat "$work/rerun$i")"
  submitted+=("$(job_id finish "$work/rerun$i")")
done
((${#submitted[@]} == 0)) || wait_jobs "${submitted[@]}"

for i in "${!rows[@]}"; do
  IFS='|' read -r name count failing key rerun phases <<<"${rows[$i]}"
  run="$work/run$i"
  # The phases, in the order the steps started.
  seen="$(awk '{split($2, s, "/"); if ($1 != last) {printf "%s%s:", (NR > 1 ? " " : ""), $1; last = $1; sep = ""}
                printf "%s%s", sep, s[1]; sep = ","} END {print ""}' "$run/trace" |
          tr ' ' '\n' | while IFS=: read -r step list; do echo "$step:$(tr , '\n' <<<"$list" | sort -n | paste -sd,)"; done | paste -sd' ')"
  [ "$seen" = "$phases" ] || fail "$name: steps ran as '$seen', not '$phases'"
  keys="$(cut -d' ' -f3 "$run/trace" | sort -u)"
  expect_args="[/T] [folder] [/S] [$work/src] [/D] [$work/dest $i] [/IF] [$odd]"
  if [ -n "$key" ]; then
    [ "$keys" = "$given_key" ] && [ "$(cat "$run/given-key")" = "$given_key" ] && [ ! -e "$run/key" ] ||
      fail "$name: the steps had the keys $keys"
  else
    # Drawn into the run folder, where veshmar's steps read it: one key, as they would draw it.
    [[ "$keys" =~ ^folder:[0-9a-f]{64}$ ]] && [ "$(wc -c <"$run/key")" = 65 ] ||
      fail "$name: the steps had the keys $keys"
  fi
  [ "$(cut -d' ' -f4- "$run/trace" | sort -u)" = "$expect_args" ] ||
    fail "$name: veshmar got other arguments: $(cut -d' ' -f4- "$run/trace" | sort -u)"
  [ "$(stat -c %a "$run")" = 700 ] || fail "$name: the run folder has mode $(stat -c %a "$run")"
  for file in "$run/key" "$run/given-key" "$run"/slurm/*; do
    [ ! -e "$file" ] || [ "$(stat -c %a "$file")" = 600 ] || fail "$name: $file is not mode 0600"
  done
  # A failed merge: the writes were cancelled rather than left pending.
  if [ "$failing" = merge-0 ] || [ "$failing" = learn-2 ]; then
    case "$(job_end "$(job_id write "$work/ids$i")")" in CANCELLED*) ;; *) fail "$name: the writes were not cancelled" ;; esac
  fi
done
[ ! -e "$work/src/pwned" ] && [ ! -e "$run/pwned" ] || fail "an argument was run by a shell"

# Wrong arguments are refused before anything is submitted.
for args in "src dest run 0" "src dest run x" "src dest run 2 /C" "src dest run 2 /shard 1/2" \
            "--from nowhere src dest run 2" "--from write src dest run 2" \
            "--max-running 0 src dest run 2" "nosuchsource dest run 2" "src dest"; do
  read -ra words <<<"$args"
  (cd "$work" && "$slurm" --veshmar "$standin" "${words[@]}" >/dev/null 2>&1)
  [ $? -eq 2 ] || fail "'$args' was not refused"
done
[ ! -e "$work/run" ] || fail "a refused submission made its run folder"

# ---- 2. veshmar itself ----
if ! grep -q '/STEP' <<<"$("$program" --help 2>/dev/null)"; then
  echo "end to end: skipped, this veshmar has no /STEP"
else
  fx="$work/fixture"
  mkdir -p "$fx/tree" "$work/prog-single" "$work/prog-cluster"
  bash "$here/deidentify/engine/tests/data/make_tree.sh" "$fx/tree" te damaged
  # Each file's comments name the next file's patient: identities that later files record.
  python3 "$here/bench/deidentify/make_patients.py" "$fx/patients" 30
  cp "$here"/core/tests/data/charset/*.dcm "$fx/"
  for side in single cluster; do
    prog="$work/prog-$side"
    cp "$program" "$(dirname "$program")/DCMDic.Txt" "$prog/"
    sed "s|^DCMDict=[^\r]*|DCMDict=$prog/DCMDic.Txt|; s|^LogFileDict=[^\r]*|LogFileDict=$prog/logs|" \
      "$here/data/veshmar.Ini" >"$prog/veshmar.Ini"
  done
  # A map to import, with its own key (made by a run over part of the tree).
  VESHMAR_RUN_KEY=an-earlier-run "$work/prog-single/veshmar" /T folder /S "$fx/patients" /D "$work/earlier" \
    /E "$work/earlier.map" /N 1 /C >/dev/null 2>&1
  rm -rf "$work/prog-single/logs"
  # veshmar, but a step fails at once where the run folder holds fail-STEP-SHARD.
  flaky="$work/flaky.sh"
  cat >"$flaky" <<FLAKY
#!/usr/bin/env bash
n=\$#; args=("\$@")
[ -e "\${args[n-2]}/fail-\${args[n-6]}-\${args[n-4]%/*}" ] && { echo "flaky: this step fails"; exit 1; }
exec "$work/prog-cluster/veshmar" "\$@"
FLAKY
  chmod +x "$flaky"

  # name | run key | veshmar switches beside /E | a step that fails, then runs again (--from STEP --shards I)
  # | what the failed run's merge or finish says
  runs=("fresh key|$given_key||"
        "imported map||/M $work/earlier.map|"
        "a learn fails, then runs again|$given_key||learn-2|shard 2/4: its learn step did not finish."
        "a write fails, then runs again|||write-3|shard 3/4: its write step did not finish.")
  for r in "${runs[@]}"; do
    IFS='|' read -r name key switches failing said <<<"$r"
    read -ra extra <<<"$switches"
    rm -rf "$work"/out-* "$work"/map-* "$work"/prog-*/logs "$work/run-e2e"
    (
      [ -n "$key" ] && export VESHMAR_RUN_KEY="$key"
      mkdir -p "$work/run-e2e"
      [ -z "$failing" ] || touch "$work/run-e2e/fail-$failing"
      "$slurm" --veshmar "$flaky" "$fx" "$work/out-cluster" "$work/run-e2e" 4 \
        /E "$work/map-cluster" "${extra[@]}" >"$work/ids-e2e" || exit 1
      finish="$(job_id finish "$work/ids-e2e")"
      [ -n "$failing" ] || exit 0
      # The failed run names the shard, ends in failure; the step again, then the chain after it.
      wait_jobs "$finish" || exit 1
      case "$(job_end "$finish")" in COMPLETED*) fail "$name: the failed run ended $(job_end "$finish")" ;; esac
      grep -qF "$said" "$work/run-e2e"/slurm/{merge,finish}-*.out || fail "$name: no '$said'"
      rm -f "$work/run-e2e/fail-$failing"
      rm -rf "$work/prog-cluster/logs" "$work/map-cluster"
      "$slurm" --veshmar "$flaky" --from "${failing%-*}" --shards "${failing#*-}" "$fx" "$work/out-cluster" \
        "$work/run-e2e" 4 /E "$work/map-cluster" "${extra[@]}" >"$work/ids-e2e"
    ) || fail "$name: the cluster run's submission failed"
    finish="$(job_id finish "$work/ids-e2e")"
    wait_jobs "$finish" || continue
    # The single run with the cluster run's key: the one given, the map's, or the one drawn.
    (
      if [ -n "$key" ]; then export VESHMAR_RUN_KEY="$key"
      elif [ -z "$switches" ]; then VESHMAR_RUN_KEY="$(cat "$work/run-e2e/key")"; export VESHMAR_RUN_KEY; fi
      "$work/prog-single/veshmar" /T folder /S "$fx" /D "$work/out-single" /E "$work/map-single" "${extra[@]}" /N 1 /C \
        >"$work/said-single" 2>&1
      echo $? >"$work/status-single"
    )
    exit_code="$(job_end "$finish" | cut -d' ' -f2 | cut -d: -f1)"
    [ "$exit_code" = "$(cat "$work/status-single")" ] ||
      fail "$name: the cluster run ended $(job_end "$finish"), the single run $(cat "$work/status-single")"
    diff -r "$work/out-single" "$work/out-cluster" >/dev/null || fail "$name: the outputs differ"
    cmp -s "$work/map-single" "$work/map-cluster" || fail "$name: the maps differ"
    [ "$(grep -cv '^$' "$work/map-single")" -gt 10 ] || fail "$name: the map is nearly empty"
    for side in single cluster; do
      sed "s|$work/out-$side|OUT|g" "$work/prog-$side"/logs/[0-9]*.log >"$work/log-$side" 2>/dev/null
    done
    [ -s "$work/log-single" ] || fail "$name: the single run wrote no run log"
    cmp -s "$work/log-single" "$work/log-cluster" || { fail "$name: the run logs differ";
      diff "$work/log-single" "$work/log-cluster" | head -20 >&2; }
    grep -v '^veshmar-slurm: ' "$work/run-e2e/slurm/finish-$finish.out" >"$work/said-cluster"
    grep -q 'Anonymized:' "$work/said-single" || fail "$name: the single run printed no summary"
    cmp -s "$work/said-single" "$work/said-cluster" || fail "$name: the summaries differ: $(cat "$work/said-cluster")"
    echo "end to end, $name: $(find "$work/out-cluster" -type f | wc -l) files, $(wc -l <"$work/map-cluster") map lines"
  done
fi

((failures == 0)) && echo "veshmar Slurm test passed"
exit $((failures > 0))
