#!/usr/bin/env bash
# A one-machine Slurm cluster on 127.0.0.1 runs the farm recipe of
# farm/slurm: a generated 10 s clip rendered as 4 chunks of a temporal look,
# then joined, must decode frame for frame as one whole render does; and
# again after one task's render is killed outright and the task requeued.
#
#   slurm-cluster.sh ZARVIK_RENDER_PROGRAM
#
# Every daemon (munged, slurmctld, slurmd) listens on 127.0.0.1 only and
# keeps its files in a temporary folder; the test stops the daemons it
# started by their process ids. Exits 77 (skipped) when Slurm, munge or
# ffmpeg is not installed.
set -uo pipefail
render=$(realpath "${1:?usage: slurm-cluster.sh ZARVIK_RENDER_PROGRAM}")
recipe=$(cd "$(dirname "$0")/../../farm/slurm" && pwd)

skip() { echo "skipped: $*"; exit 77; }
for program in munged slurmctld slurmd sbatch squeue scontrol ffmpeg; do
  command -v "$program" >/dev/null || skip "$program is not installed (apt-get install slurm-wlm munge ffmpeg)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarvik-slurm-XXXXXX")
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
}
failed() {
  echo "FAILED: $*"
  for log in "$work"/log/*.log "$work"/out*/parts/*.log; do
    [ -f "$log" ] && { echo "== $log"; tail -n 20 "$log"; }
  done
  exit 1
}
trap 'stop_daemons; rm -rf "$work"' EXIT
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/munge"
start=$SECONDS

# A port nothing listens on yet.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# Started with a pid file; the daemon's pid joins the list to stop.
started() {
  local file=$1
  for _ in $(seq 100); do
    [ -s "$file" ] && { pids+=("$(cat "$file")"); return 0; }
    sleep 0.1
  done
  failed "no pid file $file"
}

head -c 1024 /dev/urandom >"$work/munge/key"
chmod 400 "$work/munge/key"
munged --force --socket="$work/munge/socket" --key-file="$work/munge/key" \
  --pid-file="$work/munge/pid" --log-file="$work/log/munged.log" --seed-file="$work/munge/seed" ||
  failed "munged did not start"
started "$work/munge/pid"

user=$(id -un)
host=$(hostname -s)
cpus=$(nproc)
[ "$cpus" -gt 4 ] && cpus=4
cat >"$work/slurm.conf" <<CONF
ClusterName=zarvik
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
MinJobAge=600
KillWait=2
NodeName=zarvik1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=4000 State=UNKNOWN
PartitionName=farm Nodes=zarvik1 Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
slurmctld -i || failed "slurmctld did not start"
started "$work/slurmctld.pid"
slurmd -N zarvik1 || failed "slurmd did not start"
started "$work/slurmd.pid"
for _ in $(seq 150); do
  [ "$(sinfo -h -n zarvik1 -o %T 2>/dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -n zarvik1 -o %T)" = idle ] || failed "the node did not come up"
echo "cluster up after $((SECONDS - start)) s"

# 10 s at 24 frames a second, with sound; a temporal look that reads 16
# frames back, so every chunk but the first starts inside another's history.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=320x180:rate=24:duration=10 \
  -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -g 48 -colorspace bt709 -color_primaries bt709 \
  -color_trc bt709 -color_range tv -c:a aac \
  -shortest "$work/source.mp4" || failed "cannot make the clip"
look=(--look "Echo Tunnel")
"$render" -q -i "$work/source.mp4" "${look[@]}" -o "$work/whole.mkv" || failed "whole render"
framemd5() { ffmpeg -v error -nostdin -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }
framemd5 "$work/whole.mkv" >"$work/whole.md5"

# Waits until Slurm has finished every job, then checks the assemble job.
finish() {
  local job=$1
  for _ in $(seq 600); do
    [ -z "$(squeue -h -o %i)" ] && break
    sleep 0.2
  done
  [ -z "$(squeue -h -o %i)" ] || failed "jobs still queued: $(squeue -h)"
  scontrol show job "$job" | grep -q 'JobState=COMPLETED' ||
    failed "the assemble job did not complete: $(scontrol show job "$job" | grep -o 'JobState=[A-Z_]*')"
}

submit() {
  ZARVIK_RENDER=$render ZARVIK_CPUS=1 ZARVIK_PARTS=$work/$1/parts \
    "$recipe/submit.sh" "$work/source.mp4" "$work/$1/result.mkv" 4 "${look[@]}"
}

read -r array assemble < <(submit out1) || failed "submit"
finish "$assemble"
framemd5 "$work/out1/result.mkv" | cmp -s - "$work/whole.md5" ||
  failed "the assembled render differs from the whole render"
echo "4 chunks assembled: identical to the whole render ($((SECONDS - start)) s)"

# Chunk 2's render is killed outright once it has written a frame: it leaves
# a partial file, and the task script requeues the task.
read -r array assemble < <(submit out2) || failed "submit"
progress=$work/out2/parts/part.2.progress.jsonl
for _ in $(seq 1500); do
  grep -q '"event": "frame"' "$progress" 2>/dev/null && break
  sleep 0.02
done
pid=$(grep -o '"event": "start".*"pid": [0-9]*' "$progress" | grep -o '[0-9]*$' | head -n 1)
[ -n "$pid" ] || failed "chunk 2 never started"
grep -q '"event": "summary"' "$progress" && failed "chunk 2 finished before it could be killed"
kill -KILL "$pid" || failed "chunk 2 ended before it could be killed"
# Slurm holds a requeued task back for a while; the test need not wait.
for _ in $(seq 300); do
  [ "$(squeue -h -j "${array}_2" -o %T 2>/dev/null)" = PENDING ] && break
  sleep 0.1
done
scontrol update JobId="${array}_2" StartTime=now || failed "cannot release the requeued task"
finish "$assemble"
grep -q 'attempt 2' "$work/out2/parts/chunk.2.log" || failed "chunk 2 was not requeued"
grep -q "removed .part.2.partial-\|removed 1 unfinished file" "$work/out2/parts/chunk.2.log" ||
  failed "the requeued chunk did not remove the partial file"
framemd5 "$work/out2/result.mkv" | cmp -s - "$work/whole.md5" ||
  failed "after a killed and requeued task the result differs from the whole render"
echo "killed and requeued chunk 2: still identical ($((SECONDS - start)) s)"
