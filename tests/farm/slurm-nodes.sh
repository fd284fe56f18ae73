#!/usr/bin/env bash
# A Slurm cluster of three nodes on one machine runs the farm recipe of
# farm/slurm: slurmctld and three slurmd, each in a network namespace of its
# own with its own address and host name, on a bridge in a fourth namespace,
# one munge key; the storage they share is this machine's file system.
#
#   slurm-nodes.sh ZARVIK_RENDER_PROGRAM
#
# 1. 12 chunks of a temporal look across the three nodes, joined: the result
#    decodes frame for frame as one whole render does.
# 2. A node is taken down mid-render (every process in its namespace
#    killed, the node marked down): its chunks are requeued on the others, a
#    failure of the rerun is still retried although ZARVIK_RETRIES is 1 (the
#    node failure is not counted), the dead run's unfinished file is
#    removed, and the result is still the same.
# 3. A chunk is cancelled: the join never runs; submitting again finishes
#    the job, and the result is the same; submitted again at once, while
#    the other tasks still run, the new tasks wait for them.
# Prints which node ran which chunk, and the times.
#
# The test makes and removes everything itself: the namespaces, the bridge
# (an address range that exists only on it, no route out: no traffic leaves
# the namespaces), the hosts files, the daemons (stopped by their process
# ids). Exits 77 (skipped) where that cannot be done: not root, no network
# namespaces, or Slurm, munge or ffmpeg not installed.
set -uo pipefail
render=$(realpath "${1:?usage: slurm-nodes.sh ZARVIK_RENDER_PROGRAM}")
tests=$(cd "$(dirname "$0")" && pwd)
recipe=$(cd "$tests/../../farm/slurm" && pwd)

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for program in ip nsenter unshare munged slurmctld slurmd sbatch squeue scontrol ffmpeg; do
  command -v "$program" >/dev/null || skip "$program is not installed (apt-get install iproute2 util-linux slurm-wlm munge ffmpeg)"
done
tag=zk$$
bridge_ns=$tag-br
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvik-nodes-XXXXXX")
names=(zvc zvn1 zvn2 zvn3)
addresses=(10.77.0.1 10.77.0.11 10.77.0.12 10.77.0.13)
namespaces=()
pids=()
stop_all() {
  local ns pid
  for ns in "${namespaces[@]}" "$bridge_ns"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null) "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  done
  for _ in $(seq 30); do
    local left=
    for ns in "${namespaces[@]}"; do left+=$(ip netns pids "$ns" 2>/dev/null); done
    [ -z "$left" ] && break
    sleep 0.1
  done
  for ns in "${namespaces[@]}" "$bridge_ns"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 1' INT TERM
ip netns add "$bridge_ns" 2>/dev/null || skip "cannot make a network namespace (ip netns add)"
failed() {
  echo "FAILED: $*"
  for log in "$work"/log/*.log "$work"/out*/parts/*.log; do
    [ -f "$log" ] && { echo "== $log"; tail -n 15 "$log"; }
  done
  exit 1
}
start=$SECONDS

# --- The network: a bridge, and one namespace per host on it ---------------
ip -n "$bridge_ns" link add br0 type bridge || failed "cannot make the bridge"
ip -n "$bridge_ns" link set br0 up
: >"$work/resolv.conf"
{
  echo "127.0.0.1 localhost"
  for i in "${!names[@]}"; do echo "${addresses[$i]} ${names[$i]}"; done
} >"$work/hosts"
for i in "${!names[@]}"; do
  ns=$tag-${names[$i]}
  ip netns add "$ns" || failed "cannot make namespace $ns"
  namespaces+=("$ns")
  ip -n "$bridge_ns" link add "v$i$tag" type veth peer name eth0 netns "$ns" || failed "cannot make a link"
  ip -n "$bridge_ns" link set "v$i$tag" master br0 up
  ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" addr add "${addresses[$i]}/24" dev eth0
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eth0 up
done

# Runs a command as host NAME: in its network namespace, with its host name
# and hosts file (a private mount and UTS namespace). Without --fork, the
# command keeps the process id that $! gives.
as_host() {
  local name=$1
  shift
  nsenter --net="/run/netns/$tag-$name" unshare --mount --uts bash -c '
    hostname "$1" && mount --bind "$2/hosts" /etc/hosts && mount --bind "$2/resolv.conf" /etc/resolv.conf || exit 1
    shift 2
    exec "$@"' host "$name" "$work" "$@"
}
# The test's own Slurm commands go to the controller from its namespace.
client() { nsenter --net="/run/netns/$tag-zvc" "$@"; }

# --- munge and Slurm --------------------------------------------------------
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/key"
chmod 400 "$work/munge/key"
as_host zvc munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/key" \
  --pid-file="$work/munge/pid" --log-file="$work/log/munged.log" --seed-file="$work/munge/seed" >>"$work/log/munge.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done
[ -S "$work/munge/socket" ] || failed "munged did not start"

cat >"$work/slurm.conf" <<CONF
ClusterName=zarvik
SlurmctldHost=zvc(${addresses[0]})
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket,cred_expire=5
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.%n.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.%n.log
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
SlurmdTimeout=10
MessageTimeout=5
MinJobAge=600
KillWait=2
NodeName=zvn1 NodeAddr=${addresses[1]} NodeHostname=zvn1 CPUs=2 RealMemory=2000 State=UNKNOWN
NodeName=zvn2 NodeAddr=${addresses[2]} NodeHostname=zvn2 CPUs=2 RealMemory=2000 State=UNKNOWN
NodeName=zvn3 NodeAddr=${addresses[3]} NodeHostname=zvn3 CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=farm Nodes=zvn[1-3] Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
as_host zvc slurmctld -D -i >>"$work/log/zvc.out" 2>&1 &
pids+=($!)
for node in zvn1 zvn2 zvn3; do
  mkdir -p "$work/spool/$node"
  as_host "$node" slurmd -D -N "$node" >>"$work/log/$node.out" 2>&1 &
  pids+=($!)
done
for _ in $(seq 150); do
  [ "$(client sinfo -h -o %T -t idle -N 2>/dev/null | wc -l)" = 3 ] && break
  sleep 0.2
done
[ "$(client sinfo -h -o %T -t idle -N | wc -l)" = 3 ] || failed "the nodes did not come up: $(client sinfo -N 2>&1)"
echo "cluster of three nodes up after $((SECONDS - start)) s"

# --- The clip and the whole render ------------------------------------------
# 6 s at 24 frames a second, with sound; a look that reads 16 frames back,
# so every chunk but the first starts inside another's history.
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=256x144:rate=24:duration=6 \
  -f lavfi -i sine=frequency=440:duration=6 -c:v libx264 -pix_fmt yuv420p -g 24 -colorspace bt709 \
  -color_primaries bt709 -color_trc bt709 -color_range tv -c:a aac -shortest "$work/source.mp4" ||
  failed "cannot make the clip"
look=(--look "Echo Tunnel")
"$render" -q -i "$work/source.mp4" "${look[@]}" -o "$work/whole.mkv" || failed "whole render"
framemd5() { ffmpeg -v error -nostdin -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }
framemd5 "$work/whole.mkv" >"$work/whole.md5"

# The recipe runs a stand-in that passes everything to the real program
# unless told to fail (fault-render.sh).
export ZARVIK_REAL_RENDER=$render ZARVIK_FAULTS=$work/faults
: >"$ZARVIK_FAULTS"
submit() {
  local out=$1
  shift
  ZARVIK_RENDER=$tests/fault-render.sh ZARVIK_CPUS=1 ZARVIK_PARTS=$work/$out/parts \
    client "$recipe/submit.sh" "$@" "$work/source.mp4" "$work/$out/result.mkv" 12 "${look[@]}" 2>>"$work/$out.submit.txt"
}
# Waits until Slurm has run every job. A requeued task is held for the
# credentials' lifetime and a second (cred_expire): a node refuses to start
# it again before that.
finish() {
  for _ in $(seq 900); do
    [ -z "$(client squeue -h -o %i)" ] && return 0
    sleep 0.1
  done
  failed "jobs still queued: $(client squeue -h)"
}
completed() {
  grep -q 'JobState=COMPLETED' <<<"$(client scontrol show job "$1")" ||
    failed "job $1 did not complete: $(client scontrol show job "$1" | grep -o 'JobState=[A-Z_]*')"
}
same() {
  framemd5 "$work/$1/result.mkv" | cmp -s - "$work/whole.md5" || failed "$2: the result differs from the whole render"
  local left
  left=$(find "$work/$1" -name '.*partial*')
  [ -z "$left" ] || failed "$2: unfinished files left: $left"
}
# Which node ran each chunk, how each run ended, and how long the render of
# the run that finished took (its summary line), from the task's log.
table() {
  local k
  echo "| chunk | runs: node (how it ended) | render seconds |"
  echo "|---|---|---|"
  for ((k = 1; k <= 12; k++)); do
    echo "| $k | $(awk -v k="$k" '
        $0 ~ "^chunk " k " of 12 on " { if (node != "") { runs = runs sep node " (" (how == "" ? "lost with its node" : how) ")"; sep = ", " }; node = $6; sub(/,$/, "", node); how = "" }
        $0 ~ "^chunk " k ": " { how = substr($0, length("chunk " k ": ") + 1) }
        END { print runs sep node " (" (how == "" ? "lost with its node" : how) ")" }' "$work/$1/parts/chunk.$k.log")" \
      "| $(grep -o '"event": "summary".*"seconds": [0-9.]*' "$work/$1/parts/part.$k.progress.jsonl" |
        grep -o '"seconds": [0-9.]*' | awk '{printf "%.2f\n", $2}' | tail -n 1) |"
  done
}

# --- 1. Twelve chunks on three nodes ----------------------------------------
t0=$SECONDS
read -r array assemble < <(submit out1) || failed "submit"
finish
completed "$assemble"
same out1 "12 chunks"
grep -q 'warning: the .* is in /tmp' "$work/out1.submit.txt" ||
  [[ $work != /tmp/* ]] || failed "submit.sh did not warn that /tmp may be local to each machine"
ran_on=$(cat "$work"/out1/parts/chunk.*.log | grep -o '^chunk [0-9]* of 12 on [a-z0-9]*' | awk '{print $6}' | sort -u | wc -l)
[ "$ran_on" = 3 ] || failed "the chunks ran on $ran_on nodes, not 3"
echo "12 chunks on three nodes, joined: identical to the whole render ($((SECONDS - t0)) s)"
table out1

# --- 2. A node taken down mid-render ----------------------------------------
t0=$SECONDS
echo "5 0 stop" >"$ZARVIK_FAULTS"
ZARVIK_RETRIES=1 submit out2 >"$work/ids" || failed "submit"
read -r array assemble <"$work/ids"
for _ in $(seq 600); do
  [ -s "$ZARVIK_FAULTS.stopped" ] && break
  sleep 0.05
done
read -r dead pid _ <"$ZARVIK_FAULTS.stopped" || failed "chunk 5 was never stopped"
partial=.part.5.partial-$dead-$pid.mkv
[ -f "$work/out2/parts/$partial" ] || failed "chunk 5 has no unfinished file $partial"
# The rerun of chunk 5 fails once more, as a full disk would: a retry the
# recipe still has, since the node failure is not counted.
echo "5 1 5" >"$ZARVIK_FAULTS"
for pid in $(ip netns pids "$tag-$dead"); do kill -KILL "$pid" 2>/dev/null; done
client scontrol update NodeName="$dead" State=DOWN Reason="taken down by the test"
finish
completed "$assemble"
log=$work/out2/parts/chunk.5.log
grep -q "attempt 3" "$log" || failed "chunk 5 was not run a third time: $(grep '^chunk 5' "$log")"
grep -q -h "removed $partial, left by job ${array}_5 (run 1), which no longer runs" "$work"/out2/parts/chunk.*.log ||
  failed "the rerun did not remove the dead node's unfinished file"
grep "^chunk 5 of 12 on" "$log" | tail -n +2 | grep -q "on $dead" && failed "chunk 5 ran again on the node that is down"
same out2 "a node taken down"
echo "$dead taken down while rendering chunk 5: requeued, identical ($((SECONDS - t0)) s)"
table out2
: >"$ZARVIK_FAULTS"

# --- 3. A chunk cancelled, then submitted again -----------------------------
t0=$SECONDS
read -r array assemble < <(submit out3) || failed "submit"
client scancel "${array}_12" || failed "scancel"
finish
grep -q 'JobState=CANCELLED' <<<"$(client scontrol show job "$assemble")" || failed "the join ran without chunk 12"
[ -e "$work/out3/result.mkv" ] && failed "a result without chunk 12"
read -r array assemble < <(submit out3) || failed "submit again"
finish
completed "$assemble"
[ "$(grep -c '^chunk .* of 12 on' "$work/out3/parts/chunk.1.log")" = 1 ] ||
  failed "chunk 1 was rendered again although it was whole"
same out3 "a cancelled chunk submitted again"
echo "chunk 12 cancelled, submitted again: identical ($((SECONDS - t0)) s)"
# Submitted again at once, while the first submission's tasks still run:
# the new tasks start only when those have ended.
t0=$SECONDS
read -r first assemble < <(submit out4) || failed "submit"
client scancel "${first}_12" || failed "scancel"
read -r array assemble < <(submit out4) || failed "submit again"
grep -q "job $first is still queued or running: the new jobs wait for it" "$work/out4.submit.txt" ||
  failed "the second submit did not wait for the first"
finish
completed "$assemble"
times() { client scontrol -o show job "$1" | grep -o " $2=[0-9T:-]*" | cut -d= -f2 | sort; }
[[ "$(times "$array" StartTime | head -n 1)" > "$(times "$first" EndTime | tail -n 1)" ]] ||
  [ "$(times "$array" StartTime | head -n 1)" = "$(times "$first" EndTime | tail -n 1)" ] ||
  failed "tasks of the second submit started before the first had ended"
same out4 "a chunk cancelled and submitted again at once"
echo "chunk 12 cancelled and submitted again at once: identical ($((SECONDS - t0)) s)"
echo "all done in $((SECONDS - start)) s"
