#!/usr/bin/env bash
# Stands in for zarvik-render in the farm tests: runs the real program
# (ZARVIK_REAL_RENDER) unless the file ZARVIK_FAULTS has a line
#
#   TASK RUN ACTION
#
# for this array task (TASK: its index, or "array" for the task that holds
# the array's own job id) in this run (RUN: Slurm's restart count, from 0).
# ACTION is an exit code to fail with at once, "segv" (the program crashes),
# or "stop": the real program runs and is stopped (SIGSTOP) after its sixth
# frame, with its unfinished file open; "HOST PID TASK" then goes to
# ZARVIK_FAULTS.stopped.
set -uo pipefail
real=${ZARVIK_REAL_RENDER:?}
action=
if [ -n "${SLURM_ARRAY_TASK_ID:-}" ] && [ -f "${ZARVIK_FAULTS:-}" ]; then
  run=${SLURM_RESTART_COUNT:-0}
  while read -r task when what; do
    [ "$when" = "$run" ] || continue
    if [ "$task" = "$SLURM_ARRAY_TASK_ID" ] ||
      { [ "$task" = array ] && [ "$SLURM_JOB_ID" = "$SLURM_ARRAY_JOB_ID" ]; }; then
      action=$what
    fi
  done <"$ZARVIK_FAULTS"
fi
case $action in
  '') exec "$real" "$@" ;;
  segv) ulimit -c 0; kill -SEGV $$ ;;
  stop)
    # The progress lines go through a pipe whose reader stops the program
    # as soon as it reports its sixth frame; the lines still reach the file.
    args=() progress=
    while [ $# -gt 0 ]; do
      if [ "$1" = --progress-file ]; then progress=$2; shift 2; continue; fi
      args+=("$1"); shift
    done
    pipe=$progress.pipe
    rm -f "$pipe" && mkfifo "$pipe" || exit 1
    (
      frames=0
      while IFS= read -r line; do
        echo "$line" >>"$progress"
        case $line in *'"event": "frame"'*) frames=$((frames + 1)) ;; esac
        if [ "$frames" = 6 ]; then
          kill -STOP $$
          echo "$(hostname) $$ $SLURM_ARRAY_TASK_ID" >"$ZARVIK_FAULTS.stopped"
        fi
      done <"$pipe"
    ) &
    exec "$real" "${args[@]}" --progress-file "$pipe" ;;
  *) exit "$action" ;;
esac
