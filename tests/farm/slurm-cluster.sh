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
# ffmpeg is not installed. ZARVIK_KEEP=1 keeps the temporary folder.
set -uo pipefail
render=$(realpath "${1:?usage: slurm-cluster.sh ZARVIK_RENDER_PROGRAM}")
tests=$(cd "$(dirname "$0")" && pwd)
recipe=$(cd "$tests/../../farm/slurm" && pwd)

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
trap 'stop_daemons; [ -n "${ZARVIK_KEEP:-}" ] || rm -rf "$work"' EXIT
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
AuthInfo=socket=$work/munge/socket,cred_expire=5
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
SchedulerParameters=bf_interval=1,sched_interval=2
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

# Waits until Slurm has run every job. A requeued task is held for the
# credentials' lifetime and a second (cred_expire): a node refuses to start
# it again before that.
drain() {
  for _ in $(seq 900); do
    [ -z "$(squeue -h -o %i)" ] && return 0
    sleep 0.1
  done
  failed "jobs still queued: $(squeue -h)"
}
state() { scontrol show job "$1" | grep -o 'JobState=[A-Z_]*' | head -n 1; }
# Waits for every job, then checks that the assemble job completed.
finish() {
  drain
  [ "$(state "$1")" = JobState=COMPLETED ] || failed "the assemble job did not complete: $(state "$1")"
}

# The recipe runs a stand-in that passes everything to the real program
# unless told to fail (fault-render.sh).
export ZARVIK_REAL_RENDER=$render ZARVIK_FAULTS=$work/faults
: >"$ZARVIK_FAULTS"
# submit OUT [submit.sh's mode]: 4 chunks into OUT/result.mkv.
submit() {
  local out=$1
  shift
  ZARVIK_RENDER=$tests/fault-render.sh ZARVIK_CPUS=1 ZARVIK_PARTS=$work/$out/parts \
    "$recipe/submit.sh" "$@" "$work/source.mp4" "$work/$out/result.mkv" 4 "${look[@]}"
}
same() {
  framemd5 "$work/$1/result.mkv" | cmp -s - "$work/whole.md5" || failed "$2: the result differs from the whole render"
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
finish "$assemble"
grep -q 'attempt 2' "$work/out2/parts/chunk.2.log" || failed "chunk 2 was not requeued"
grep -q "removed .part.2.partial-\|removed 1 unfinished file" "$work/out2/parts/chunk.2.log" ||
  failed "the requeued chunk did not remove the partial file"
framemd5 "$work/out2/result.mkv" | cmp -s - "$work/whole.md5" ||
  failed "after a killed and requeued task the result differs from the whole render"
echo "killed and requeued chunk 2: still identical ($((SECONDS - start)) s)"

# Pre-flight: a missing input, an input that does not probe and a parts
# folder that cannot be written are refused before anything is submitted.
echo "not a video" >"$work/notes.txt"
mkdir -p "$work/readonly"
chmod 555 "$work/readonly"
readonly_submit() {
  # root writes anywhere: the folder is made read-only by a mount of its own.
  if [ "$(id -u)" -eq 0 ]; then
    unshare --mount bash -c 'mount --bind -o ro "$1" "$1" && shift && exec "$@"' sh "$work/readonly" "$@"
  else
    "$@"
  fi
}
refused_cases=(
  # what | submit.sh's arguments | what it must say
  "missing input|$work/nothere.mp4 $work/x/result.mkv|nothere.mp4: no such file"
  "input that does not probe|$work/notes.txt $work/x/result.mkv|does not probe"
)
for entry in "${refused_cases[@]}"; do
  IFS='|' read -r what arguments says <<<"$entry"
  for mode in --check ""; do
    # shellcheck disable=SC2086
    if ZARVIK_RENDER=$render "$recipe/submit.sh" $mode $arguments 4 "${look[@]}" >"$work/said.txt" 2>&1; then
      failed "submit.sh $mode accepted a $what"
    fi
    grep -q "$says" "$work/said.txt" || failed "submit.sh $mode on a $what said: $(cat "$work/said.txt")"
  done
done
if readonly_submit env ZARVIK_RENDER="$render" ZARVIK_PARTS="$work/readonly" "$recipe/submit.sh" \
  "$work/source.mp4" "$work/x/result.mkv" 4 >"$work/said.txt" 2>&1; then
  failed "submit.sh accepted a parts folder that cannot be written"
fi
grep -q "parts folder $work/readonly cannot be written" "$work/said.txt" ||
  failed "submit.sh on a read-only parts folder said: $(cat "$work/said.txt")"
[ -z "$(squeue -h -o %i)" ] || failed "a refused submit left jobs: $(squeue -h)"
submit out1 --check 2>"$work/said.txt" || failed "submit.sh --check refused: $(cat "$work/said.txt")"
grep -q "checks passed" "$work/said.txt" || failed "submit.sh --check said: $(cat "$work/said.txt")"

# --dry-run: the ranges, the commands and sbatch's answers; nothing submitted.
# Every path handed on is absolute, the program's too.
rm -f "$work/out1/parts/part.3.mkv"
(cd "$work" && ZARVIK_RENDER=$(realpath --relative-to=. "$tests/fault-render.sh") ZARVIK_CPUS=1 ZARVIK_PARTS=out1/parts \
  "$recipe/submit.sh" --dry-run source.mp4 out1/result.mkv 4 "${look[@]}") >"$work/dry.txt" 2>&1 ||
  failed "submit.sh --dry-run: $(cat "$work/dry.txt")"
for says in "program: $tests/fault-render.sh" "source: $work/source.mp4" "output: $work/out1/result.mkv" \
  "parts: $work/out1/parts" "logs: $work/out1/parts" "chunk 1: 0-59 (history from 0)" "chunk 4: 180-239 (history from 164)" "to render: chunks 3" \
  "array job: sbatch --parsable --array=3 --cpus-per-task=1 --mem=" "to start at" \
  "assemble job: sbatch --parsable --dependency=afterok:ARRAY"; do
  grep -qF -- "$says" "$work/dry.txt" || failed "submit.sh --dry-run did not say \"$says\": $(cat "$work/dry.txt")"
done
[ -z "$(squeue -h -o %i)" ] || failed "a dry run submitted jobs: $(squeue -h)"
# Every node is this machine: no path is said to be invisible to them.
grep -q warning "$work/dry.txt" && failed "a warning on a one-machine cluster: $(grep warning "$work/dry.txt")"
# The memory asked for: the estimate, a figure, or none.
for case in "|--mem=175M" "3G|--mem=3G" "none|"; do
  IFS='|' read -r memory says <<<"$case"
  ZARVIK_MEM=$memory submit out1 --dry-run >"$work/dry-mem.txt" 2>&1 || failed "submit.sh --dry-run with ZARVIK_MEM=$memory"
  if [ -n "$says" ]; then
    grep -q -- " $says " "$work/dry-mem.txt" || failed "ZARVIK_MEM=$memory: no $says in $(grep 'array job' "$work/dry-mem.txt")"
  else
    grep -q -- "--mem" "$work/dry-mem.txt" && failed "ZARVIK_MEM=none: still $(grep -o -- '--mem=[^ ]*' "$work/dry-mem.txt")"
  fi
done

# A resubmit renders only the chunk that is missing; --assemble-only joins.
read -r array assemble < <(submit out1) || failed "submit"
finish "$assemble"
[ "$(grep -c '^chunk 1 of' "$work/out1/parts/chunk.1.log")" = 1 ] || failed "a whole chunk was rendered again"
[ "$(grep -c '^chunk 3 of' "$work/out1/parts/chunk.3.log")" = 2 ] || failed "the missing chunk was not rendered again"
same out1 "a resubmit of one chunk"
# The join requeues, and removes what a join that died with its node on
# another machine left: here one that the finished job above recorded.
grep -q 'Requeue=1' <<<"$(scontrol show job "$assemble")" || failed "the assemble job does not requeue"
rm "$work/out1/result.mkv"
stale=.result.partial-node9-4242.mkv
head -c 4096 /dev/urandom >"$work/out1/$stale"
echo "$assemble 0 $work/out1" >"$work/out1/parts/writers/node9-4242"
read -r array assemble < <(submit out1 --assemble-only) || failed "submit --assemble-only"
[ "$array" = - ] || failed "--assemble-only submitted chunks"
finish "$assemble"
same out1 "--assemble-only"
grep -q "assemble: removed $stale, left by job" "$work/out1/parts/assemble.log" ||
  failed "the join did not remove the unfinished file of a join that is gone"
[ -e "$work/out1/$stale" ] && failed "an unfinished file of a join that is gone is left"
echo "checks, dry run, resubmit of a missing chunk and --assemble-only ($((SECONDS - start)) s)"

# Failures: the task holding the array's own job id fails as a full disk
# would (it alone is requeued); a crash and an output that cannot be written
# are not retried, and a resubmit then finishes the job.
fault_cases=(
  # faults file | must be retried | the failing chunk's log says
  "array 0 5|yes|exit code 5, requeued"
  "2 0 segv|no|zarvik-render crashed (SIGSEGV): failed, not retried"
  "3 0 8|no|exit code 8, the output cannot be written (permission or read-only): failed, not retried"
)
n=3
for entry in "${fault_cases[@]}"; do
  IFS='|' read -r fault retried says <<<"$entry"
  n=$((n + 1))
  echo "$fault" >"$ZARVIK_FAULTS"
  read -r array assemble < <(submit "out$n") || failed "submit"
  drain
  : >"$ZARVIK_FAULTS"
  logs=("$work/out$n"/parts/chunk.*.log)
  failing=$(grep -lF "$says" "${logs[@]}")
  if [ -z "$failing" ] || [ "$(wc -l <<<"$failing")" != 1 ]; then
    failed "$fault: no one chunk log says \"$says\""
  fi
  again=$(grep -l 'attempt 2' "${logs[@]}")
  if [ "$retried" = yes ]; then
    [ "$again" = "$failing" ] || failed "$fault: requeued were [$again], not only [$failing]"
    [ "$(state "$assemble")" = JobState=COMPLETED ] || failed "$fault: the job did not complete"
  else
    [ -z "$again" ] || failed "$fault: retried: $again"
    [ "$(state "$assemble")" = JobState=CANCELLED ] || failed "$fault: the join was not cancelled"
    read -r array assemble < <(submit "out$n") || failed "submit again"
    finish "$assemble"
  fi
  same "out$n" "$fault"
done
echo "a requeue of the array's own task, a crash and a permanent error ($((SECONDS - start)) s)"

# An image sequence, PNG, EXR, or a folder the frames go into: every task
# writes into it, the last job lists the frames that are missing; a
# resubmit renders them.
for kind in png exr folder; do
  ext=$kind name=/frame.%04d.$kind
  [ "$kind" = folder ] && ext=png name=
  if ! "$render" -q --length 1 --size 8x8 --overwrite -o "$work/probe.%04d.$ext" 2>/dev/null; then
    echo "no $ext output in this build: its sequence is not tried"
    continue
  fi
  "$render" -q -i "$work/source.mp4" "${look[@]}" -o "$work/whole-$kind$name" || failed "whole $kind render"
  sequence() {
    ZARVIK_RENDER=$render ZARVIK_CPUS=1 "$recipe/submit.sh" "$@" "$work/source.mp4" \
      "$work/seq-$kind$name" 4 "${look[@]}"
  }
  log=$work/seq-$kind.parts/assemble.log
  read -r array check < <(sequence) || failed "submit a sequence"
  finish "$check"
  grep -q "all 240 frames are there" "$log" || failed "the $kind sequence check did not pass"
  diff -r "$work/seq-$kind" "$work/whole-$kind" >/dev/null || failed "the $kind sequence differs from the whole render"
  rm "$work/seq-$kind/frame.0010.$ext" "$work/seq-$kind/frame.0011.$ext" "$work/seq-$kind/frame.0100.$ext"
  read -r array check < <(sequence --assemble-only) || failed "submit the sequence check"
  drain
  [ "$(state "$check")" = JobState=FAILED ] || failed "the $kind sequence check passed with frames missing"
  grep -q "missing 3 of 240 frames: 10-11,100" "$log" ||
    failed "the $kind sequence check did not list the missing frames: $(tail -n 3 "$log")"
  read -r array check < <(sequence) || failed "submit the sequence again"
  finish "$check"
  diff -r "$work/seq-$kind" "$work/whole-$kind" >/dev/null ||
    failed "the completed $kind sequence differs from the whole render"
  echo "$kind sequence: checked, completed by a resubmit ($((SECONDS - start)) s)"
done
