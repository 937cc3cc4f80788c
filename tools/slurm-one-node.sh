#!/usr/bin/env bash
# A private one-node Slurm cluster on this machine, for tests and benchmarks: munged with its own
# key and socket, slurmctld and slurmd on free ports, every file (configuration, state, spool,
# logs, pid files) in one folder. Nothing outside that folder is read or written, so several can
# run side by side and beside a cluster the machine already belongs to.
#
#   tools/slurm-one-node.sh start FOLDER [OWNER PID]   start it; prints SLURM_CONF=FOLDER/slurm.conf
#   tools/slurm-one-node.sh stop FOLDER    cancel its jobs, stop its daemons (always safe to call)
# With OWNER PID a watcher of its own session stops the cluster once that process has ended, even
# when it was killed before it could call stop (a test's time-out).
#
# Clients reach it with SLURM_CONF=FOLDER/slurm.conf in their environment.
# start exits 77 with one line on stderr when this machine cannot run the daemons (a program
# missing, or not root: slurmd starts jobs as their users and needs root for that); on any other
# failure it prints the daemons' logs and exits 1 (call stop afterwards either way).
# No cgroups: processes are tracked by their parents (proctrack/linuxproc), no task plugin.
set -euo pipefail

usage() { echo "usage: slurm-one-node.sh start FOLDER [OWNER PID] | stop FOLDER" >&2; exit 2; }
[ "$#" -ge 2 ] || usage
action="$1"
owner="${3:-}"
[ -z "$owner" ] || [[ "$owner" =~ ^[1-9][0-9]*$ ]] || usage
# Stopping a cluster whose folder is gone has nothing to stop.
[ "$action" != start ] && [ ! -d "$2" ] && exit 0
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
conf="$dir/slurm.conf"

# The pid in a pid file, when that process is still the daemon this folder started (its command
# line names the folder): a stale pid reused by another process is never signalled.
ours() {  # pid file
  local pid
  [ -s "$1" ] || return 1
  pid="$(tr -dc 0-9 <"$1")"
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$dir" || return 1
  echo "$pid"
}

# Stops a daemon by its pid file: TERM, then KILL after 30 s.
stop_daemon() {  # pid file
  local pid i
  pid="$(ours "$1")" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 300; ++i)); do
    [ -e "/proc/$pid" ] || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

if [ "$action" = watch ]; then
  while [ -e "/proc/$owner" ] && [ -e "$conf" ]; do sleep 1; done
  [ -e "$conf" ] || exit 0
  action=stop
fi
if [ "$action" = stop ]; then
  if [ -e "$conf" ] && ours "$dir/slurmctld.pid" >/dev/null; then
    export SLURM_CONF="$conf"
    # Jobs first, so that no job step outlives its slurmd.
    scancel --quiet --user="$(id -un)" 2>/dev/null || true
    for ((i = 0; i < 600; ++i)); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  stop_daemon "$dir/slurmd.pid"
  stop_daemon "$dir/slurmctld.pid"
  stop_daemon "$dir/munge/munged.pid"
  exit 0
fi
[ "$action" = start ] || usage

skip() { echo "SKIP: $*" >&2; exit 77; }
for program in munged slurmctld slurmd sbatch squeue scontrol sinfo scancel python3; do
  command -v "$program" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin" command -v "$program" >/dev/null 2>&1 ||
    skip "no $program on this machine (Debian's slurm-wlm and munge packages: tools/setup.sh installs them)"
done
export PATH="$PATH:/usr/sbin:/sbin"
[ "$(id -u)" -eq 0 ] || skip "not root: a one-node Slurm cluster's slurmd needs root"

failed() {
  echo "slurm-one-node.sh: $*" >&2
  for log in "$dir/munge/munged.log" "$dir/log/slurmctld.log" "$dir/log/slurmd.log"; do
    [ -e "$log" ] && { echo "== $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

mkdir -p "$dir"/{munge,state,spool,log}
chmod 0700 "$dir" "$dir/munge"
head -c 1024 /dev/urandom >"$dir/munge/munge.key"
chmod 0600 "$dir/munge/munge.key"
munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.sock" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/seed" ||
  failed "munged did not start"

# Two ports no one listens on now (the kernel's choice of free ports).
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
host="$(hostname -s)"
cat >"$conf" <<CONF
ClusterName=onenode
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.sock
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
MinJobAge=3600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$conf"
slurmctld -f "$conf" -i || failed "slurmctld did not start"
slurmd -f "$conf" -N "$host" || failed "slurmd did not start"

# Ready when the node is idle: a generous bound for a loaded machine, left at once when ready.
for ((i = 0; i < 1200; ++i)); do
  state="$(sinfo -h -o %T 2>/dev/null || true)"
  if [ "$state" = idle ]; then
    if [ -n "$owner" ]; then
      setsid bash "${BASH_SOURCE[0]}" watch "$dir" "$owner" </dev/null >/dev/null 2>&1 &
    fi
    echo "SLURM_CONF=$conf"
    exit 0
  fi
  # A daemon writes its pid file once it runs; one that is gone again has failed.
  for daemon in slurmctld slurmd; do
    [ ! -s "$dir/$daemon.pid" ] || ours "$dir/$daemon.pid" >/dev/null || failed "$daemon ended"
  done
  sleep 0.1
done
failed "the node did not become idle within 120 s (state: ${state:-none})"
