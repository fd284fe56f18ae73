#!/bin/sh
# Soak run: renders 5000 frames of the built-in 640x360 clip through the bundle
# with a busy look, pressing Mutate after every frame, and prints the resident
# memory and the bytes the plug-in holds every 250 frames. Exits non-zero when
# the plug-in holds more between frames at the end than at the first report,
# or when the resident memory grew by more than 16 MiB.
#
#   tools/soak.sh [BUILD_FOLDER [zarvik_soak options...]]
#
# BUILD_FOLDER is a normal (not sanitizer) build, "build" by default; options
# such as --frames 20000 or --width 1920 --height 1080 override the defaults.
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
exec "$build/tests/stress/zarvik_soak" --frames 5000 --every 250 "$@"
