#!/usr/bin/env bash
# A small plan_study() on a single-node Slurm cluster made on this machine:
# installs Slurm and MUNGE from Debian's packages (root, apt-get), writes a
# configuration for one node with this machine's CPUs under a scratch
# directory, starts munged, slurmctld and slurmd, runs bench/slurm-study.R
# (sequential against plan(future.batchtools::batchtools_slurm) with 1 and 2
# workers), and stops the daemons it started. Not part of the test suite.
#
#   sudo bash bench/slurm-study.sh            (domisim installed in R_LIBS)
#
# Figures go to bench/slurm-study.csv; copy them into bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" != "0" ]; then
  echo "slurm-study: run as root (installs packages and starts daemons)" >&2
  exit 1
fi
if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends slurm-wlm munge >/tmp/slurm-study-apt.log
fi

# batchtools lists the jobs with `squeue --user=$USER`: without USER (a
# root shell from su or a container) every running job looks expired.
export USER=${USER:-$(id -un)}

work=$(mktemp -d /tmp/slurm-study.XXXXXX)
host=$(hostname -s)
cpus=$(nproc)
mem=$(awk '/MemTotal/ { print int($2 / 1024 * 0.8) }' /proc/meminfo)
mkdir -p "$work/state" "$work/spool" "$work/log"
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=domisim
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
NodeName=$host CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

# munged runs as user munge: its pid file goes where that user may write.
munged_pid=/run/munge/slurm-study-munged.pid
stop_all() {
  set +e
  scancel --user=root >/dev/null 2>&1
  pids=()
  for pidfile in "$work/slurmd.pid" "$work/slurmctld.pid" "$munged_pid"; do
    if [ -s "$pidfile" ]; then pids+=("$(cat "$pidfile")"); fi
  done
  if [ "${#pids[@]}" -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null
    # They shut down in a few seconds; wait for them.
    for i in $(seq 1 20); do
      alive=0
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [ "$alive" = 0 ] && break
      sleep 0.5
    done
  fi
  echo "slurm-study: daemons stopped; logs in $work/log"
}
trap stop_all EXIT

# MUNGE: a key of its own when the machine has none.
if [ ! -s /etc/munge/munge.key ]; then
  mkdir -p /etc/munge
  dd if=/dev/urandom bs=1 count=1024 of=/etc/munge/munge.key 2>/dev/null
  chown munge:munge /etc/munge/munge.key 2>/dev/null || true
  chmod 400 /etc/munge/munge.key
fi
mkdir -p /run/munge /var/log/munge /var/lib/munge
chown munge:munge /run/munge /var/log/munge /var/lib/munge 2>/dev/null || true
rm -f "$munged_pid"
if ! munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
  runuser -u munge -- /usr/sbin/munged --pid-file="$munged_pid" 2>/dev/null ||
    /usr/sbin/munged --force --pid-file="$munged_pid"
fi
munge -n | unmunge >/dev/null

slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for i in $(seq 1 30); do
  if sinfo -h -o %T 2>/dev/null | grep -Eq '^(idle|mixed)'; then break; fi
  sleep 1
done
sinfo
if ! sinfo -h -o %T | grep -Eq '^(idle|mixed)'; then
  echo "slurm-study: the node did not come up; see $work/log" >&2
  exit 1
fi

Rscript bench/slurm-study.R "$work"
