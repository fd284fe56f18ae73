#!/usr/bin/env bash
# Joins the chunk videos of submit.sh into ZARVIK_OUTPUT without re-encoding,
# with the sound of the source. Runs once every chunk has succeeded
# (--dependency=afterok); zarvik-render refuses if a chunk is missing or not
# whole. An earlier OUTPUT is replaced. The arguments are the options the
# chunks were rendered with: the range and scale must agree.
#
# Submitted with --requeue: lost with its node, the join runs again, and
# first removes the unfinished files of writers the scheduler no longer runs
# (its own earlier run's output, dead chunks' partials; writers.sh).
#SBATCH --job-name=zarvik-assemble
#SBATCH --requeue
#SBATCH --open-mode=append
set -uo pipefail
: "${ZARVIK_SOURCE:?}" "${ZARVIK_PARTS:?}" "${ZARVIK_CHUNKS:?}" "${ZARVIK_OUTPUT:?}" "${ZARVIK_RENDER:?}" "${ZARVIK_RECIPE:?}"
# shellcheck source=writers.sh
source "$ZARVIK_RECIPE/writers.sh"
echo "assemble on $(hostname), attempt $((${SLURM_RESTART_COUNT:-0} + 1)) (job $SLURM_JOB_ID)"
whole=1
for ((k = 1; k <= ZARVIK_CHUNKS; k++)); do
  [ -f "$ZARVIK_PARTS/part.$k.mkv" ] || whole=0
done
# Once every chunk is there, nothing of the chunks' is still being written.
[ "$whole" = 1 ] && remove_gone_writers assemble
start_writer "$SLURM_JOB_ID" "$(dirname "$ZARVIK_OUTPUT")" "$ZARVIK_RENDER" -i "$ZARVIK_SOURCE" \
  --chunks "$ZARVIK_CHUNKS" --assemble "$ZARVIK_PARTS/part.%d.mkv" --overwrite -o "$ZARVIK_OUTPUT" "$@"
wait "$writer_pid"
code=$?
forget_writer assemble "$writer_key" "$(dirname "$ZARVIK_OUTPUT")"
echo "assemble: exit code $code"
exit "$code"
