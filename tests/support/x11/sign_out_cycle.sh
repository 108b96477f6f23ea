#!/usr/bin/env bash
# Runs the real host against the local journal service and a throwaway keyring under a virtual X
# server: signs in with "Remember this device", signs out from the account button, signs in and out
# once more, closes the window, and checks that the process ended with 0 and that the keychain no
# longer holds the saved sign-in.
#
# Arguments: the test host (ambrel-test-host, the app reaching the service on the port in
# AMBREL_TEST_SERVICE_PORT), the ambrel-service binary, the certificate folder of the app's build,
# the window closer (x11_close_window).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ambrel=$1 service=$2 certs=$3 closer=$4
. "$here/local_service.sh"

prepare_local_run
email=cycle@ambrel.local
start_local_service "$service" "$certs" "$email" "$password"

export QT_QPA_PLATFORM=xcb AMBREL_TEST_SERVICE_PORT=$port AMBREL_TEST_PROBE=$work/probe
export AMBREL_CYCLE_EMAIL=$email AMBREL_CYCLE_PASSWORD=$password
export AMBREL_CYCLE_KEY="journal.session.v1.$base"
"$here/../with_keyring.sh" xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$here/sign_out_cycle_steps.sh" "$ambrel" "$closer"
