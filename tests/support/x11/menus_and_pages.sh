#!/usr/bin/env bash
# Runs the real host against the local journal service and a throwaway keyring under a virtual X
# server, signs in and then, several rounds in the wide and in the narrow layout, by mouse and by
# keyboard: picks every entry of every menu of the top bar and the status bar, opens every page
# and switches the theme on every page; last, signs out and closes the window. The app must stay
# alive throughout, show each page it is sent to, and end with status 0.
#
# Arguments: the test host (ambrel-test-host), the ambrel-service binary, the certificate folder of
# the app's build, the window closer (x11_close_window). AMBREL_TEST_ROUNDS sets the rounds (2).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ambrel=$1 service=$2 certs=$3 closer=$4
. "$here/local_service.sh"

prepare_local_run
email=menus@ambrel.local
start_local_service "$service" "$certs" "$email" "$password"

export QT_QPA_PLATFORM=xcb AMBREL_TEST_SERVICE_PORT=$port AMBREL_TEST_PROBE=$work/probe
export AMBREL_CYCLE_EMAIL=$email AMBREL_CYCLE_PASSWORD=$password
"$here/../with_keyring.sh" xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$here/menus_and_pages_steps.sh" "$ambrel" "$closer"
