#!/usr/bin/env bash
# One chunk of a farm render: array task K renders the K-th of ZARVIK_CHUNKS
# parts of the range into ZARVIK_PARTS/part.K.mkv. Submitted by submit.sh;
# the arguments are zarvik-render options (look, settings, range, scale).
#
# Resuming: --skip-existing keeps a chunk that is already whole, so a rerun
# or a requeued task does no work twice; a partial file that a killed run
# left is removed by the next one. Retrying: a failure that may pass on
# another try (disk full or write error 5, out of memory 6, killed by a
# signal) requeues the task, at most ZARVIK_RETRIES times; a usage mistake,
# a missing input or a refused plug-in fails it for good.
#SBATCH --job-name=zarvik-chunk
#SBATCH --requeue
#SBATCH --open-mode=append
set -uo pipefail
: "${ZARVIK_SOURCE:?}" "${ZARVIK_PARTS:?}" "${ZARVIK_CHUNKS:?}"
render=${ZARVIK_RENDER:-zarvik-render}
k=${SLURM_ARRAY_TASK_ID:?run this as an array job (see submit.sh)}
attempt=$((${SLURM_RESTART_COUNT:-0} + 1))
echo "chunk $k of $ZARVIK_CHUNKS on $(hostname), attempt $attempt"

"$render" -i "$ZARVIK_SOURCE" --chunks "$ZARVIK_CHUNKS" --chunk "$k" --skip-existing --no-audio \
  --progress-file "$ZARVIK_PARTS/part.$k.progress.jsonl" -o "$ZARVIK_PARTS/part.$k.mkv" "$@"
code=$?
echo "chunk $k: exit code $code"
case $code in
  5 | 6 | 13[0-9] | 14[0-9])
    if [ "$attempt" -le "${ZARVIK_RETRIES:-2}" ]; then
      echo "chunk $k: requeued"
      scontrol requeue "$SLURM_JOB_ID"
    fi ;;
esac
exit "$code"
