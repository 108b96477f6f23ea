#!/usr/bin/env bash
# Runs the real host against the local journal service and a throwaway keyring under a virtual X
# server: signs in with "Remember this device", signs out from the account button, signs in and out
# once more, closes the window, and checks that the process ended with 0 and that the keychain no
# longer holds the saved sign-in.
#
# Arguments: the Ambrel binary, the ambrel-service binary, the certificate folder of the app's build,
# the service's base address built into the app, the window closer (x11_close_window).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ambrel=$1 service=$2 certs=$3 base=$4 closer=$5
port=${base##*:}

work=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

email=cycle@ambrel.local
password=$(openssl rand -base64 18)
AMBREL_USER_PASSWORD=$password "$service" create-user --data "$work/data" --email "$email" \
  --display-name "Cycle Trader" >/dev/null
"$service" seed-demo --data "$work/data" --email "$email" >/dev/null
"$service" --data "$work/data" --port "$port" --cert "$certs/server.pem" --key "$certs/server.key" \
  >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  curl -sf --cacert "$certs/ca.pem" "$base/health" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -sf --cacert "$certs/ca.pem" "$base/health" >/dev/null || {
  echo "the journal service did not start on $base" >&2
  cat "$work/service.log" >&2
  exit 1
}

export QT_QPA_PLATFORM=xcb AMBREL_CYCLE_EMAIL=$email AMBREL_CYCLE_PASSWORD=$password
export AMBREL_CYCLE_KEY="journal.session.v1.$base"
"$here/../with_keyring.sh" xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$here/sign_out_cycle_steps.sh" "$ambrel" "$closer"
