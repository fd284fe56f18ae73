#!/usr/bin/env bash
# One chunk of a farm render: array task K renders the K-th of ZARVIK_CHUNKS
# parts of the range, into ZARVIK_PARTS/part.K.mkv, or for an image-sequence
# output its frames straight into the sequence ZARVIK_OUTPUT. Submitted by
# submit.sh; the arguments are zarvik-render options (look, settings, range,
# scale).
#
# Resuming: --skip-existing keeps a chunk or frames that are already whole,
# so a rerun or a requeued task does no work twice. Before it renders, the
# task removes the unfinished files of every earlier writer that the
# scheduler no longer runs, on any node (writers.sh).
#
# Retrying: a failure that may pass on another try (disk full or write error
# 5, out of memory 6, the program killed by SIGKILL or SIGTERM) requeues this
# task, never the rest of the array, at most ZARVIK_RETRIES times, counted in
# ZARVIK_PARTS/part.K.retries; the requeues Slurm makes after a node failure
# are not counted. An output that cannot be written at all (8: permission
# denied, read-only), a crash (any other signal), a usage mistake, a missing
# input or a refused plug-in fail the task for good.
#SBATCH --job-name=zarvik-chunk
#SBATCH --requeue
#SBATCH --open-mode=append
set -uo pipefail
: "${ZARVIK_SOURCE:?}" "${ZARVIK_PARTS:?}" "${ZARVIK_CHUNKS:?}" "${ZARVIK_RENDER:?}" "${ZARVIK_RECIPE:?}"
# shellcheck source=writers.sh
source "$ZARVIK_RECIPE/writers.sh"
k=${SLURM_ARRAY_TASK_ID:?run this as an array job (see submit.sh)}
task=${SLURM_ARRAY_JOB_ID}_$k
retries_file=$ZARVIK_PARTS/part.$k.retries
retried=$(grep -cx "$task" "$retries_file" 2>/dev/null)
echo "chunk $k of $ZARVIK_CHUNKS on $(hostname), attempt $((${SLURM_RESTART_COUNT:-0} + 1))" \
  "(task $task, retries used: ${retried:-0} of ${ZARVIK_RETRIES:-2})"

if [ "${ZARVIK_SEQUENCE:-0}" = 1 ]; then
  # A pattern, or a folder that the frames go into.
  output=$ZARVIK_OUTPUT folder=$ZARVIK_OUTPUT
  [[ ${output##*/} == *.* ]] && folder=$(dirname "$ZARVIK_OUTPUT")
else
  output=$ZARVIK_PARTS/part.$k.mkv folder=$ZARVIK_PARTS
fi
remove_gone_writers "chunk $k"
start_writer "$task" "$folder" "$ZARVIK_RENDER" -i "$ZARVIK_SOURCE" --chunks "$ZARVIK_CHUNKS" \
  --chunk "$k" --skip-existing --no-audio --progress-file "$ZARVIK_PARTS/part.$k.progress.jsonl" \
  -o "$output" "$@"
wait "$writer_pid"
code=$?
forget_writer "chunk $k" "$writer_key" "$folder"

case $code in
  0) echo "chunk $k: done" ;;
  5 | 6 | 137 | 143)
    what="exit code $code"
    [ "$code" -gt 128 ] && what="killed by SIG$(signal_name "$code")"
    if [ "${retried:-0}" -lt "${ZARVIK_RETRIES:-2}" ]; then
      echo "$task" >>"$retries_file"
      echo "chunk $k: $what, requeued"
      scontrol requeue "$task" || echo "chunk $k: the requeue was refused: failed"
    else
      echo "chunk $k: $what, and all ${ZARVIK_RETRIES:-2} retries are used: failed"
    fi ;;
  8) echo "chunk $k: exit code 8, the output cannot be written (permission or read-only): failed, not retried" ;;
  132 | 133 | 134 | 135 | 136 | 139 | 159)
    echo "chunk $k: zarvik-render crashed (SIG$(signal_name "$code")): failed, not retried" ;;
  129 | 13[0-9] | 1[4-9][0-9]) echo "chunk $k: stopped by SIG$(signal_name "$code"): failed, not retried" ;;
  *) echo "chunk $k: exit code $code: failed, not retried" ;;
esac
exit "$code"
