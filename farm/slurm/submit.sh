#!/usr/bin/env bash
# Submits a farm render: an array job of CHUNKS tasks, each rendering one
# chunk, and an assemble job that runs when all of them have succeeded.
#
#   farm/slurm/submit.sh [--check | --dry-run | --assemble-only] SOURCE OUTPUT CHUNKS [options]
#
# OUTPUT is a video (chunks in ZARVIK_PARTS, joined at the end) or an image
# sequence (.png or .exr pattern, or a folder: every task writes its frames
# into it, and a last job lists the frames that are missing). The options
# are zarvik-render's (look, settings, range, scale). Run again after a
# cancel or a failure, it submits only the chunks that are not yet whole.
#   --check          only the checks made before every submit: the input
#                    probes with the options, the folders can be written
#   --dry-run        the checks, each chunk's range, the sbatch commands and
#                    what sbatch --test-only answers; submits nothing
#   --assemble-only  submit only the assemble job
# Environment: ZARVIK_RENDER (the program, else zarvik-render on PATH),
# ZARVIK_PARTS (the chunk folder, else OUTPUT.parts), ZARVIK_LOGS (the job
# logs, else ZARVIK_PARTS), ZARVIK_CPUS (processors per task, 2), ZARVIK_MEM
# (memory per task for sbatch --mem, else estimated; "none": no request),
# ZARVIK_RETRIES (requeues per task after a failure, 2), ZARVIK_SBATCH (more
# sbatch options for every job, split at spaces, e.g. "--partition=render").
# Prints the job ids of the array ("-" when every chunk is whole) and of the
# assemble job. Every path given to the jobs is absolute; all of them must be
# on storage every node sees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2; }
say() { echo "submit.sh: $*" >&2; }
fail() { say "$*"; exit 1; }

mode=submit
case ${1:-} in
  --check | --dry-run | --assemble-only) mode=${1#--}; shift ;;
  -*) usage ;;
esac
[ $# -ge 3 ] || usage
[ -e "$1" ] || fail "$1: no such file"
source=$(realpath "$1") output=$(realpath -m "$2") chunks=$3
shift 3
case $chunks in '' | *[!0-9]* | 0*) fail "CHUNKS must be a whole number from 1, not \"$chunks\"" ;; esac

# The one option of zarvik-render's that names a file the jobs read.
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --bundle) options+=("$1" "$(realpath -m "${2:-}")"); shift 2 || shift ;;
    --bundle=*) options+=("--bundle=$(realpath -m "${1#*=}")"); shift ;;
    *) options+=("$1"); shift ;;
  esac
done
set -- "${options[@]}"

render=${ZARVIK_RENDER:-zarvik-render}
if [[ $render == */* ]]; then
  render=$(realpath -m "$render")
else
  render=$(command -v "$render") || fail "${ZARVIK_RENDER:-zarvik-render} is not on PATH (set ZARVIK_RENDER)"
fi
if [ ! -f "$render" ] || [ ! -x "$render" ]; then fail "$render is not a program (ZARVIK_RENDER)"; fi

sequence=0
case ${output##*/} in
  *.png | *.PNG | *.exr | *.EXR) sequence=1 ;;
  *.*) ;;
  *) sequence=1 ;; # a folder
esac
frames_folder=$output
[ "$sequence" = 1 ] && [[ ${output##*/} == *.* ]] && frames_folder=$(dirname "$output")
if [ "$sequence" = 1 ]; then default_parts=$frames_folder.parts; else default_parts=$output.parts; fi
parts=$(realpath -m "${ZARVIK_PARTS:-$default_parts}")
logs=$(realpath -m "${ZARVIK_LOGS:-$parts}")

# --- Checks, made before every submit --------------------------------------

# The folder can be made and a file created in it.
check_writable() {
  local folder=$1 what=$2 probe
  mkdir -p "$folder" 2>/dev/null || fail "cannot make the $what folder $folder"
  probe=$(mktemp "$folder/.zarvik-check-XXXXXX" 2>/dev/null) ||
    fail "the $what folder $folder cannot be written"
  rm -f "$probe"
}

# Warns about a path that the nodes most likely do not see: a folder that is
# usually local to each machine, or a file system in memory. Says nothing
# when every node of the cluster is this machine.
check_visible() {
  local path=$1 what=$2 nodes existing type
  nodes=$(sinfo -h -N -o %n 2>/dev/null | sort -u) || return 0
  [ -z "$nodes" ] && return 0
  grep -qvx -e "$(hostname)" -e "$(hostname -s)" -e localhost <<<"$nodes" || return 0
  local local_folder
  for local_folder in /tmp /var/tmp /dev/shm /run; do
    if [[ $path == "$local_folder"/* ]]; then
      say "warning: the $what $path is in $local_folder, which is usually local to each machine: the nodes may not see it"
      return 0
    fi
  done
  existing=$path
  while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
  type=$(stat -f -c %T "$existing" 2>/dev/null) || return 0
  case $type in
    tmpfs | ramfs) say "warning: the $what $path is on a $type file system of this machine: the nodes do not see it" ;;
  esac
}

probe_json=$("$render" --probe --json -i "$source" --chunks "$chunks" "$@" 2>&1) ||
  fail "the input does not probe with these options: ${probe_json##*zarvik-render: }"
check_writable "$parts" parts
check_writable "$logs" log
if [ "$sequence" = 1 ]; then check_writable "$frames_folder" frames; else check_writable "$(dirname "$output")" output; fi
check_visible "$render" program
check_visible "$source" source
check_visible "$output" output
check_visible "$parts" "parts folder"
[ "$logs" = "$parts" ] || check_visible "$logs" "log folder"
if [ "$mode" = check ]; then
  say "checks passed: $source probes, $parts and $logs can be written"
  exit 0
fi

# --- What to submit ---------------------------------------------------------

# Memory: measured at 1920x1080 with a look that reads 16 frames back, about
# 1.4 GB plus 0.16 GB per processor resident; asked for with a quarter more,
# scaled to the clip's size.
memory=${ZARVIK_MEM:-}
if [ -z "$memory" ]; then
  width=$(grep -o '"width": [0-9]*' <<<"$probe_json" | head -n 1 | grep -o '[0-9]*$')
  height=$(grep -o '"height": [0-9]*' <<<"$probe_json" | head -n 1 | grep -o '[0-9]*$')
  cpus=${ZARVIK_CPUS:-2}
  memory=$(((100 + (1300 + 160 * cpus) * width * height / 2073600) * 5 / 4))M
fi
mem_option=()
[ "$memory" = none ] || mem_option=(--mem="$memory")

# The chunks still to render: a video's chunks that are not yet whole (a
# part is renamed into place only when complete); every chunk of a sequence,
# whose tasks keep the frames already whole.
todo=()
for ((k = 1; k <= chunks; k++)); do
  [ "$sequence" = 0 ] && [ -f "$parts/part.$k.mkv" ] && continue
  todo+=("$k")
done
[ "$mode" = assemble-only ] && todo=()
# As Slurm writes an array: runs of chunks as A-B, "1-3,7".
array_list=$(printf '%s\n' "${todo[@]}" | awk '
  NR > 1 && $1 == last + 1 { last = $1; next }
  NR > 1 { out = out sep (first == last ? first : first "-" last); sep = "," }
  { first = last = $1 }
  END { if (NR) print out sep (first == last ? first : first "-" last) }')

# An earlier submission into the same folder that still has tasks queued or
# running: the new tasks (or the join alone) wait for it, then keep what it
# finished.
after=()
if [ -f "$parts/jobs" ]; then
  read -r earlier _ <"$parts/jobs" || true
  if [ -n "${earlier:-}" ] && [ "$earlier" != - ] && [ -n "$(squeue -h -j "$earlier" -o %i 2>/dev/null)" ]; then
    after=(--dependency="afterany:$earlier")
    say "job $earlier is still queued or running: the new jobs wait for it"
  fi
fi

read -r -a extra <<<"${ZARVIK_SBATCH:-}"
export ZARVIK_SOURCE=$source ZARVIK_OUTPUT=$output ZARVIK_CHUNKS=$chunks ZARVIK_PARTS=$parts
export ZARVIK_RENDER=$render ZARVIK_RETRIES=${ZARVIK_RETRIES:-2} ZARVIK_RECIPE=$here
export ZARVIK_SEQUENCE=$sequence
array_command=(sbatch --parsable "${extra[@]}" --array="$array_list" --cpus-per-task="${ZARVIK_CPUS:-2}"
  "${mem_option[@]}" "${after[@]}" --requeue --open-mode=append --chdir="$parts" --output="$logs/chunk.%a.log"
  --export=ALL "$here/render-chunk.sbatch" "$@")
join_script=$here/assemble.sbatch
[ "$sequence" = 1 ] && join_script=$here/check-sequence.sbatch
join_command=(sbatch --parsable "${extra[@]}" --requeue --open-mode=append --chdir="$parts"
  --output="$logs/assemble.log" --export=ALL "$join_script" "$@")
depends=(--dependency=afterok:ARRAY --kill-on-invalid-dep=yes)

if [ "$mode" = dry-run ]; then
  echo "program: $render"
  echo "source: $source"
  echo "output: $output"
  echo "parts: $parts"
  echo "logs: $logs"
  echo "chunks of $source (first-last, and the first frame of each one's history window):"
  grep -o '"chunk": [0-9]*, "first": -\?[0-9]*, "last": -\?[0-9]*, "reads_from": -\?[0-9]*' <<<"$probe_json" |
    sed -E 's/"chunk": ([0-9]+), "first": (-?[0-9]+), "last": (-?[0-9]+), "reads_from": (-?[0-9]+)/  chunk \1: \2-\3 (history from \4)/'
  if [ "${#todo[@]}" -gt 0 ]; then
    echo "to render: chunks $array_list"
    printf 'array job:'; printf ' %q' "${array_command[@]}"; echo
    echo "  sbatch --test-only: $("${array_command[@]:0:2}" --test-only "${array_command[@]:2}" 2>&1 | tr '\n' ' ')"
    printf 'assemble job:'; printf ' %q' "${join_command[@]:0:2}" "${depends[@]}" "${join_command[@]:2}"; echo
  else
    if [ "$mode" = assemble-only ]; then echo "to render: none (--assemble-only)"; else echo "to render: none, every chunk is whole"; fi
    printf 'assemble job:'; printf ' %q' "${join_command[@]:0:2}" "${after[@]}" "${join_command[@]:2}"; echo
  fi
  echo "  sbatch --test-only: $("${join_command[@]:0:2}" --test-only "${join_command[@]:2}" 2>&1 | tr '\n' ' ')"
  exit 0
fi

array=-
if [ "${#todo[@]}" -gt 0 ]; then
  array=$("${array_command[@]}")
  array=${array%%;*}
  depends=(--dependency="afterok:$array" --kill-on-invalid-dep=yes)
else
  depends=("${after[@]}")
  [ "$mode" = assemble-only ] || say "every chunk is whole: submitting only the assemble job"
fi
assemble=$("${join_command[@]:0:2}" "${depends[@]}" "${join_command[@]:2}")
assemble=${assemble%%;*}
echo "$array $assemble" >"$parts/jobs"
echo "$array $assemble"
