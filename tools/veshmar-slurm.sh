#!/usr/bin/env bash
# veshmar on a Slurm cluster: one de-identification split into N shards, submitted as four steps.
#
#   tools/veshmar-slurm.sh [options] SOURCE DESTINATION RUNFOLDER N [veshmar switches...]
#
# Copy it, add your cluster's #SBATCH lines just below this header (partition, account, time: they
# apply to every step), or pass sbatch options with --sbatch. `tools/veshmar-slurm.sh --help` says
# everything; docs/veshmar.md, "Running on a cluster", tells the story.
#
# Its KEY: a step starts only once the steps whose files it reads have ended (the dependencies
# below), and every step of one run folder runs with one run key, the arguments as given.
#
# The chain, and why it is built so:
#   learn  array 1..N                                   each shard learns its files' identities
#   merge  --dependency=afterany:learn                  one job: the run's identities, in order
#   write  array 1..N, --dependency=afterok:merge       each shard writes its files
#   finish --dependency=afterany:write                  the run log, the map (/E), the summary, the status
# The merge waits for the learn tasks to end in any state, not only in success: a learn that failed
# leaves no learn file (veshmar writes it under a temporary name and renames it once whole), so the
# merge names that shard ("shard 3/4: its learn step did not finish.") and fails. With afterok it
# would pend for ever, or be cancelled without a word of which shard it was. The writes need a merge
# that succeeded and are submitted with --kill-on-invalid-dep=yes: after a failed merge they are
# cancelled at once instead of pending. finish waits for the writes to end in any state, so it runs
# whatever failed before it, names what did not finish and ends with the run's status (0, 1, 2 or 3,
# as veshmar's batch run): every submission ends in a finish job whose exit status is the run's.
#
# What the run folder keeps (mode 0700): the steps' run files (the identities, as secret as the map
# file; mode 0600), the run key (mode 0600: key, drawn here and read by veshmar's steps, or
# given-key, the VESHMAR_RUN_KEY a user gave, which each job puts in its environment) and the jobs'
# output (slurm/). Nothing in it or in the arguments is ever evaluated by a shell.
#
# Job mode (how the steps run; not for users): the script submits itself with
#   --job STEP RUNFOLDER N VESHMAR [veshmar arguments...]
set -euo pipefail
umask 077

usage() {
  cat <<'HELP'
Usage: veshmar-slurm.sh [options] SOURCE DESTINATION RUNFOLDER N [veshmar switches...]

Submits one veshmar de-identification of the folder SOURCE into the folder DESTINATION as N
shards on a Slurm cluster, in four steps sharing RUNFOLDER, a folder every node can reach:
  learn   a job array of N tasks: each learns its shard's identities
  merge   one job, after every learn ended: the run's identities in a single run's order (it
          fails naming a shard whose learn did not finish)
  write   a job array of N tasks, after the merge: each writes its shard's files
  finish  one job, after every write ended (in any state): the run log, the map (/E), the
          summary; its exit status is the run's (0 every file written, 1 a file or a shard
          failed, 2 refused, 3 an identity left in a file)
A failed merge cancels the writes (--kill-on-invalid-dep=yes); finish runs all the same and fails.
The outputs are byte for byte those of one single-threaded run with the same run key.

Arguments:
  SOURCE, DESTINATION   folders, as veshmar's /S and /D (relative paths are made absolute)
  RUNFOLDER             the shared run folder; made with mode 0700 (its mode is set to 0700)
  N                     the number of shards, 1 or more
  veshmar switches      passed to every step as they stand, e.g. /M MAP, /E MAP, /IF, /EF, /IO,
                        /EO, /IS; /T, /S, /D, /STEP, /SHARD, /RUN and /C are the script's own

Options:
  --veshmar PROGRAM     the veshmar every node runs (default: veshmar found on PATH now)
  --sbatch OPTION       an sbatch option for every job, e.g. --sbatch --partition=long
                        --sbatch --account=lab --sbatch --time=04:00:00 (repeat it; one word each)
  --max-running K       at most K tasks of an array at once (--array=1-N%K)
  --from STEP           submit the chain from STEP on (learn, merge, write or finish) into an
                        existing run folder, to re-run what failed; the run key there is kept
  --shards LIST         with --from learn or write: only these shards, an sbatch array list
                        such as 2 or 2,5 or 3-4 (default 1-N)
  -h, --help            print this help and end

Prints one line per step: the step's name and its job id (an array's tasks are ID_1 to ID_N).
Exit status: 0 when every step was submitted; 2 for wrong arguments; else sbatch's failure.

Environment:
  VESHMAR_RUN_KEY       the run key (see veshmar --help), kept in RUNFOLDER/given-key (mode 0600)
                        and set by each job from there, never through Slurm's copy of the
                        environment. When it is not set, a key is drawn from /dev/urandom into
                        RUNFOLDER/key (mode 0600), which every step reads, unless that file exists
                        already (a re-run); a map in use (/M, KeepMap=1) that holds a key wins
                        over it, as in a single run.
  SBATCH_PARTITION, SBATCH_ACCOUNT, SBATCH_TIMELIMIT, ...
                        read by sbatch itself, for every job

What the run folder keeps: each shard's learnt identities and the merged ones (originals beside
their replacements, as the map file holds them: mode 0600), the run key (mode 0600), the log
parts, and the jobs' output in RUNFOLDER/slurm/ (STEP-JOBID_TASK.out). Keep it as you keep the map
file, and remove it when the run is done and checked.

Re-running: a failed write shard is re-run with --from write --shards I (it rewrites the same
bytes) and the finish after it; a failed learn with --from learn --shards I (merge, every write
and finish follow). The arguments must be those of the first submission.
HELP
}

fail() { echo "veshmar-slurm.sh: $*" >&2; exit 2; }
absolute() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }

# ---- job mode: one step of one shard, run by Slurm ----
if [ "${1:-}" = --job ]; then
  [ "$#" -ge 5 ] || fail "--job needs STEP RUNFOLDER N VESHMAR"
  step="$2" run="$3" count="$4" program="$5"
  shift 5
  case "$step" in
    learn | write) shard="${SLURM_ARRAY_TASK_ID:?a $step job runs as an array task}" ;;
    merge | finish) shard=0 ;;
    *) fail "unknown step $step" ;;
  esac
  # A key the user gave goes into the environment, as for a single run; else veshmar reads the
  # drawn one in the run folder (a map's own key wins over that).
  unset VESHMAR_RUN_KEY
  if [ -e "$run/given-key" ]; then
    VESHMAR_RUN_KEY="$(<"$run/given-key")"
    export VESHMAR_RUN_KEY
  fi
  echo "veshmar-slurm: $step ${shard}/${count} on $(hostname)"
  exec "$program" "$@" /STEP "$step" /SHARD "${shard}/${count}" /RUN "$run" /C
fi

# ---- submission ----
program=""
sbatch_options=()
max_running=""
from=learn
shards=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --veshmar) [ "$#" -ge 2 ] || fail "--veshmar needs a program"; program="$2"; shift 2 ;;
    --sbatch) [ "$#" -ge 2 ] || fail "--sbatch needs an option"; sbatch_options+=("$2"); shift 2 ;;
    --max-running) [ "$#" -ge 2 ] || fail "--max-running needs a number"; max_running="$2"; shift 2 ;;
    --from) [ "$#" -ge 2 ] || fail "--from needs a step"; from="$2"; shift 2 ;;
    --shards) [ "$#" -ge 2 ] || fail "--shards needs a list"; shards="$2"; shift 2 ;;
    --) shift; break ;;
    -*) fail "unknown option $1 (see --help)" ;;
    *) break ;;
  esac
done
[ "$#" -ge 4 ] || { usage >&2; exit 2; }
source_dir="$(absolute "$1")" destination="$(absolute "$2")" run="$(absolute "$3")" count="$4"
shift 4
[[ "$count" =~ ^[1-9][0-9]*$ ]] || fail "N must be a whole number of 1 or more, not '$count'"
[ -z "$max_running" ] || [[ "$max_running" =~ ^[1-9][0-9]*$ ]] || fail "--max-running must be 1 or more"
case "$from" in learn | merge | write | finish) ;; *) fail "--from takes learn, merge, write or finish" ;; esac
if [ -n "$shards" ]; then
  [[ "$shards" =~ ^[0-9,-]+$ ]] || fail "--shards takes a list such as 2 or 2,5 or 3-4"
  [ "$from" = learn ] || [ "$from" = write ] || fail "--shards goes with --from learn or --from write"
fi
for arg in "$@"; do
  case "${arg^^}" in
    /T | /S | /D | /STEP | /SHARD | /RUN | /C) fail "$arg is the script's own switch" ;;
  esac
done
[ -d "$source_dir" ] || fail "no source folder $source_dir"
# sbatch reads % in an output path as a pattern of its own.
[[ "$run" != *%* ]] || fail "the run folder's path may not hold %"

if [ -z "$program" ]; then
  program="$(command -v veshmar)" || fail "no veshmar on PATH (give --veshmar PROGRAM)"
fi
program="$(absolute "$program")"
[ -x "$program" ] || fail "$program is not a program"
command -v sbatch >/dev/null || fail "no sbatch on PATH"

# A re-run keeps the key of the run it continues.
if [ "$from" != learn ] || [ -n "$shards" ]; then
  [ -e "$run/key" ] || [ -e "$run/given-key" ] || fail "$run holds no run key to re-run with"
fi
if [ -n "${VESHMAR_RUN_KEY:-}" ] && [ -e "$run/key" ]; then
  fail "$run was run with a key drawn there: submit again without VESHMAR_RUN_KEY"
fi
if [ -z "${VESHMAR_RUN_KEY:-}" ] && [ -e "$run/given-key" ]; then
  fail "$run was run with a key you gave: set VESHMAR_RUN_KEY as then"
fi

# The run folder and its key.
mkdir -p "$run/slurm"
chmod 0700 "$run" "$run/slurm"
if [ -n "${VESHMAR_RUN_KEY:-}" ]; then
  if [ -e "$run/given-key" ]; then
    [ "$(<"$run/given-key")" = "$VESHMAR_RUN_KEY" ] || fail "$run/given-key holds another run key"
  else
    (set -o noclobber; printf '%s' "$VESHMAR_RUN_KEY" >"$run/given-key")
  fi
  chmod 0600 "$run/given-key"
elif [ ! -e "$run/key" ]; then
  # 64 hexadecimal digits and a line end, as veshmar's steps draw one themselves.
  key="$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')"
  [ "${#key}" -eq 64 ] || fail "could not draw a run key from /dev/urandom"
  # noclobber: O_EXCL, so two submissions into one folder cannot both write a key.
  (set -o noclobber; printf '%s\n' "$key" >"$run/key")
  chmod 0600 "$run/key"
fi

veshmar_args=(/T folder /S "$source_dir" /D "$destination" "$@")
array() { printf '%s%s' "${shards:-1-$count}" "${max_running:+%$max_running}"; }
all="1-$count${max_running:+%$max_running}"

self="$(absolute "$0")"
# submit STEP [sbatch options...]: prints the job id.
submit() {
  local step="$1" output="$run/slurm/$1-%j.out"; shift
  case "$step" in learn | write) output="$run/slurm/$step-%A_%a.out" ;; esac
  # The key reaches the jobs through the run folder, not through the environment Slurm keeps.
  env -u VESHMAR_RUN_KEY sbatch --parsable --job-name="veshmar-$step" --chdir="$run" \
    --output="$output" "${sbatch_options[@]}" "$@" \
    "$self" --job "$step" "$run" "$count" "$program" "${veshmar_args[@]}" | cut -d';' -f1
}

after=""
if [ "$from" = learn ]; then
  id="$(submit learn --array="$(array)")"
  echo "learn $id"
  # afterany: the merge itself names a learn that failed (see the header).
  after="--dependency=afterany:$id"
fi
if [ "$from" = learn ] || [ "$from" = merge ]; then
  id="$(submit merge ${after:+"$after"})"
  echo "merge $id"
  after="--dependency=afterok:$id"
fi
if [ "$from" != finish ]; then
  list="$all"
  [ "$from" = write ] && list="$(array)"
  id="$(submit write --array="$list" ${after:+"$after"} --kill-on-invalid-dep=yes)"
  echo "write $id"
  after="--dependency=afterany:$id"
fi
id="$(submit finish ${after:+"$after"})"
echo "finish $id"
