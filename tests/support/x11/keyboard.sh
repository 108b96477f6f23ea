#!/usr/bin/env bash
# Runs the real host against the local journal service and a throwaway keyring under a virtual X
# server whose clipboard has no owner, and uses it by keyboard alone: signs in, presses Ctrl+V in
# the multi-line fields (a paste of nothing must leave the app and the typed text alone), acts on
# pages and checks after each action that the focus stays on the control acted on or the next one
# of that screen; last, closes the window, which must end the process with status 0.
#
# Arguments: the test host (ambrel-test-host), the ambrel-service binary, the certificate folder of
# the app's build, the window closer (x11_close_window).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ambrel=$1 service=$2 certs=$3 closer=$4
. "$here/local_service.sh"

prepare_local_run
email=keys@ambrel.local
start_local_service "$service" "$certs" "$email" "$password"

export QT_QPA_PLATFORM=xcb AMBREL_TEST_SERVICE_PORT=$port AMBREL_TEST_PROBE=$work/probe
export AMBREL_CYCLE_EMAIL=$email AMBREL_CYCLE_PASSWORD=$password
"$here/../with_keyring.sh" xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$here/keyboard_steps.sh" "$ambrel" "$closer"
