# Sourced by the end-to-end tests.
#
#   prepare_local_run
# Makes the run's folder ($work) and a fresh password ($password), and stops the service and
# removes the folder when the script exits.
prepare_local_run() {
  work=$(mktemp -d)
  service_pid=
  password=$(openssl rand -base64 18)
  trap cleanup_local_run EXIT
}

cleanup_local_run() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
}

#   start_local_service SERVICE CERT_DIR EMAIL PASSWORD [empty]
# Makes a user with the demo journal in a fresh data folder under $work and starts the local
# journal service on a port the system picks free (so a program holding any fixed port cannot fail
# the test). Sets service_pid, port and base (the service's address).
# With "empty" the user starts without the demo journal, as a new user does.
start_local_service() {
  local service=$1 certs=$2 email=$3 password=$4 journal=${5:-demo}
  AMBREL_USER_PASSWORD=$password "$service" create-user --data "$work/data" --email "$email" \
    --display-name "Cycle Trader" >/dev/null
  [ "$journal" = empty ] || "$service" seed-demo --data "$work/data" --email "$email" >/dev/null
  "$service" --data "$work/data" --port 0 --cert "$certs/server.pem" --key "$certs/server.key" \
    >"$work/service.log" 2>&1 &
  service_pid=$!
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's|.*listening on https://127\.0\.0\.1:\([0-9][0-9]*\).*|\1|p' "$work/service.log" | head -1)
    [ -n "$port" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  base=https://127.0.0.1:$port
  if [ -z "$port" ] || ! curl -sf --cacert "$certs/ca.pem" "$base/health" >/dev/null; then
    echo "the journal service did not start" >&2
    cat "$work/service.log" >&2
    exit 1
  fi
}
