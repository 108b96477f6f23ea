#!/usr/bin/env bash
# Starts the host under a virtual X server, closes its main window and checks
# that the process then ends by itself.
set -u
ambrel=$1
closer=$2
# The real window system, whatever the caller set for the offscreen tests.
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$0" & app=$!
  "$1" Ambrel || { kill $app; exit 1; }
  for _ in $(seq 300); do
    kill -0 $app 2>/dev/null || { wait $app; exit $?; }
    sleep 0.1
  done
  echo "the app was still running 30 s after its window closed" >&2
  kill $app
  exit 1
' "$ambrel" "$closer"
