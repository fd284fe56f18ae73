# Which Slurm job writes which unfinished file, sourced by the job scripts.
#
# zarvik-render writes a file under a hidden name that names the machine and
# process (".part.5.partial-node3-4711.mkv") and renames it when complete. A
# run that dies with its node cannot remove that file, and a run on another
# machine cannot see whether the writer still lives. So each job script
# records, before the program starts, which job and which of its runs (the
# restart count) the process works for: ZARVIK_PARTS/writers/HOST-PID holds
# "JOB RESTARTS FOLDER". A later run asks the scheduler: when that job no
# longer runs, or runs again under a higher restart count, the writer is gone
# and its unfinished files in FOLDER are removed, on whichever node, whatever
# the nodes' clocks say.

writers_folder() { echo "$ZARVIK_PARTS/writers"; }

# Starts "$@" in the background as a writer of files in FOLDER for job JOB and
# sets writer_pid; the record exists before the program does.
start_writer() {
  local job=$1 folder=$2 host
  shift 2
  host=$(hostname)
  mkdir -p "$(writers_folder)"
  (
    echo "$job ${SLURM_RESTART_COUNT:-0} $folder" >"$(writers_folder)/$host-$BASHPID"
    exec "$@"
  ) &
  # shellcheck disable=SC2034 # for the caller
  writer_pid=$! writer_key=$host-$!
}

# After the writer has ended, nothing of it can still be written: removes
# what it left unfinished, and its record; says so, prefixed by LABEL.
forget_writer() {
  local label=$1 key=$2 folder=$3 file
  for file in "$folder"/.*.partial-"$key".*; do
    [ -e "$file" ] && rm -f "$file" && echo "$label: removed ${file##*/}, left by the run that ended"
  done
  rm -f "$(writers_folder)/$key"
}

# Succeeds while the scheduler still runs job JOB in its run RESTARTS, and
# when it cannot be asked (a writer is never taken for gone on a guess).
writer_running() {
  local job=$1 restarts=$2 answer state now
  if ! answer=$(scontrol -o show job "$job" 2>&1); then
    case $answer in
      *"Invalid job id"*) return 1 ;;
      *) return 0 ;;
    esac
  fi
  state=$(grep -o 'JobState=[A-Z_]*' <<<"$answer" | head -n 1)
  now=$(grep -o ' Restarts=[0-9]*' <<<"$answer" | head -n 1)
  [ "${now#*=}" = "$restarts" ] || return 1
  case ${state#*=} in
    RUNNING | COMPLETING | CONFIGURING | SUSPENDED | STOPPED | SIGNALING | RESIZING) return 0 ;;
    *) return 1 ;;
  esac
}

# Removes the unfinished files of every recorded writer that the scheduler
# no longer runs, and their records; says what it removed, prefixed by LABEL.
remove_gone_writers() {
  local label=$1 record key job restarts folder file
  for record in "$(writers_folder)"/*; do
    [ -f "$record" ] || continue
    key=${record##*/}
    read -r job restarts folder <"$record" || continue
    [ -n "$folder" ] || continue
    writer_running "$job" "$restarts" && continue
    for file in "$folder"/.*.partial-"$key".*; do
      [ -e "$file" ] || continue
      rm -f "$file" &&
        echo "$label: removed ${file##*/}, left by job $job (run $((restarts + 1))), which no longer runs"
    done
    rm -f "$record"
  done
}

# "SEGV" for 139.
signal_name() { kill -l "$(($1 - 128))" 2>/dev/null || echo "signal $(($1 - 128))"; }
