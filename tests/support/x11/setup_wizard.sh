#!/usr/bin/env bash
# Runs the real host against the local journal service and a throwaway keyring under a virtual X
# server as a new user whose journal has no source yet: signs in with "Remember this device", meets
# the broker setup wizard and signs out from its own account menu (the keychain must then be
# empty); signs in again, brings a TradingView CSV in through the wizard's trade-file choice and
# lands in the journal; then signs out and closes the window, which must end the process with
# status 0.
#
# Arguments: the test host (ambrel-test-host), the ambrel-service binary, the certificate folder of
# the app's build, the window closer (x11_close_window).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ambrel=$1 service=$2 certs=$3 closer=$4
. "$here/local_service.sh"

prepare_local_run
email=newcomer@ambrel.local
start_local_service "$service" "$certs" "$email" "$password" empty

export QT_QPA_PLATFORM=xcb AMBREL_TEST_SERVICE_PORT=$port AMBREL_TEST_PROBE=$work/probe
export AMBREL_CYCLE_EMAIL=$email AMBREL_CYCLE_PASSWORD=$password AMBREL_CYCLE_KEY="journal.session.v1.$base"
"$here/../with_keyring.sh" xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$here/setup_wizard_steps.sh" "$ambrel" "$closer"
