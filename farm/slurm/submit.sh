#!/usr/bin/env bash
# Submits a farm render: an array job of CHUNKS tasks, each rendering one
# chunk, and an assemble job that runs when all of them have succeeded.
#
#   farm/slurm/submit.sh SOURCE OUTPUT CHUNKS [zarvik-render options]
#
# Environment: ZARVIK_RENDER (the program, else zarvik-render on PATH),
# ZARVIK_PARTS (the chunk folder, else OUTPUT.parts), ZARVIK_CPUS (processors
# per task, 2), ZARVIK_RETRIES (requeues per task, 2), ZARVIK_SBATCH (more
# sbatch options for both jobs, split at spaces, e.g. "--partition=render").
# Prints the two job ids. Files must be on storage every node sees.
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
source=$(realpath "$1") output=$(realpath -m "$2") chunks=$3
shift 3
parts=$(realpath -m "${ZARVIK_PARTS:-$output.parts}")
mkdir -p "$parts"
export ZARVIK_SOURCE=$source ZARVIK_OUTPUT=$output ZARVIK_CHUNKS=$chunks ZARVIK_PARTS=$parts
export ZARVIK_RENDER=${ZARVIK_RENDER:-zarvik-render} ZARVIK_RETRIES=${ZARVIK_RETRIES:-2}
read -r -a extra <<<"${ZARVIK_SBATCH:-}"

array=$(sbatch --parsable "${extra[@]}" --array="1-$chunks" --cpus-per-task="${ZARVIK_CPUS:-2}" \
  --requeue --open-mode=append --output="$parts/chunk.%a.log" --export=ALL \
  "$here/render-chunk.sbatch" "$@")
array=${array%%;*}
assemble=$(sbatch --parsable "${extra[@]}" --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --open-mode=append --output="$parts/assemble.log" --export=ALL "$here/assemble.sbatch" "$@")
echo "$array ${assemble%%;*}"
