#!/usr/bin/env bash
# The last job of an image-sequence render (submit.sh with a .png or .exr
# OUTPUT or a folder): runs once every chunk's task has succeeded, removes
# the unfinished frame files of writers the scheduler no longer runs
# (writers.sh), and lists every frame of the range that is missing from the
# sequence (exit code 3), or says that all are there. The arguments are the
# options the chunks were rendered with.
#SBATCH --job-name=zarvik-check
#SBATCH --requeue
#SBATCH --open-mode=append
set -uo pipefail
: "${ZARVIK_SOURCE:?}" "${ZARVIK_PARTS:?}" "${ZARVIK_OUTPUT:?}" "${ZARVIK_RENDER:?}" "${ZARVIK_RECIPE:?}"
# shellcheck source=writers.sh
source "$ZARVIK_RECIPE/writers.sh"
echo "sequence check on $(hostname) (job $SLURM_JOB_ID)"
remove_gone_writers check
probe=$("$ZARVIK_RENDER" --probe --json -i "$ZARVIK_SOURCE" "$@") || exit 3
first=$(grep -o '"first": -\?[0-9]*' <<<"$probe" | head -n 1 | grep -o -- '-\?[0-9]*$')
last=$(grep -o '"last": -\?[0-9]*' <<<"$probe" | head -n 1 | grep -o -- '-\?[0-9]*$')
# The number of the first file: --start-number, else the frame's own.
number=$first
while [ $# -gt 0 ]; do
  case $1 in
    --start-number) number=$2; shift ;;
    --start-number=*) number=${1#*=} ;;
  esac
  shift
done
pattern=$ZARVIK_OUTPUT
[[ ${pattern##*/} == *.* ]] || pattern=$pattern/frame.%04d.png
if [[ $pattern =~ ^(.*[^#]|)(#+)([^#]*)$ ]]; then
  pattern=${BASH_REMATCH[1]}%0${#BASH_REMATCH[2]}d${BASH_REMATCH[3]}
fi
missing=() count=0
for ((f = first; f <= last; f++, number++)); do
  # shellcheck disable=SC2059
  file=$(printf "$pattern" "$number")
  [ -s "$file" ] && continue
  count=$((count + 1))
  # Runs of missing frames as A-B.
  if [ "${#missing[@]}" -gt 0 ] && [ "${missing[-1]##*-}" = $((number - 1)) ]; then
    missing[-1]=${missing[-1]%-*}-$number
  else
    missing+=("$number-$number")
  fi
done
if [ "$count" -gt 0 ]; then
  printf '%s\n' "${missing[@]}" | sed -E 's/^(-?[0-9]+)-\1$/\1/' | paste -sd, - |
    sed "s/^/missing $count of $((last - first + 1)) frames: /"
  exit 3
fi
echo "all $((last - first + 1)) frames are there: ${pattern##*/}"
