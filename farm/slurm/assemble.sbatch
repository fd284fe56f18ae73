#!/usr/bin/env bash
# Joins the chunk videos of submit.sh into ZARVIK_OUTPUT without re-encoding,
# with the sound of the source. Runs once every chunk has succeeded
# (--dependency=afterok); zarvik-render refuses if a chunk is missing or not
# whole. An earlier OUTPUT is replaced. The arguments are the options the chunks were rendered with: the
# range and scale must agree.
#SBATCH --job-name=zarvik-assemble
#SBATCH --open-mode=append
set -euo pipefail
: "${ZARVIK_SOURCE:?}" "${ZARVIK_PARTS:?}" "${ZARVIK_CHUNKS:?}" "${ZARVIK_OUTPUT:?}"
render=${ZARVIK_RENDER:-zarvik-render}
exec "$render" -i "$ZARVIK_SOURCE" --chunks "$ZARVIK_CHUNKS" --assemble "$ZARVIK_PARTS/part.%d.mkv" \
  --overwrite -o "$ZARVIK_OUTPUT" "$@"
