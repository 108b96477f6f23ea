#!/usr/bin/env bash
# The steps of sign_out_cycle.sh, run inside the keyring's D-Bus session and the virtual X server.
# Where to click and what the window shows come from the test host's probe file (test_host.cpp).
set -uo pipefail
ambrel=$1 closer=$2
probe=$AMBREL_TEST_PROBE
step="starting"

# shellcheck source=probe_steps.sh
source "$(dirname "$0")/probe_steps.sh"

sign_in() {
  step="signing in, remembering this device"
  wait_for "signin 1"
  wait_for "at emailField .*"
  click_at emailField
  type_sign_in remember
  wait_for_keychain present
  # The workspace follows the refresh that comes after storing the sign-in.
  wait_for "signin 0"
  wait_for "menu (accountMenu|accountMenuButton) .*"
}

sign_out() {
  step="signing out from the account menu"
  local menu entries last
  # The workspace's account button, or the setup wizard's when it is shown instead.
  menu=$(grep -Eo '^menu (accountMenu|accountMenuButton) ' "$probe" | head -1 | cut -d' ' -f2)
  [ -n "$menu" ] || fail "no account button (during: $step)"
  entries=$(fields "menu $menu" | cut -d' ' -f3)
  last=$((entries - 1))
  # shellcheck disable=SC2046
  xdotool mousemove $(fields "menu $menu" | cut -d' ' -f1-2) click 1
  wait_for "entry $last .*"
  [ "$(fields "entry $last" | cut -d' ' -f3-)" = "Sign out" ] || fail "the account menu does not end with Sign out"
  # shellcheck disable=SC2046
  xdotool mousemove $(fields "entry $last" | cut -d' ' -f1-2) click 1
  wait_for_keychain absent
  wait_for "signin 1"
}

start_app
xdotool windowsize --sync "$window" 1280 820
fresh_probe

sign_in
sign_out
sign_in
sign_out

step="closing the window"
"$closer" Ambrel || fail "the window could not be closed"
for _ in $(seq 300); do
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"
    status=$?
    [ "$status" = 0 ] || { echo "the app ended with status $status" >&2; exit 1; }
    saved_sign_in && { echo "the saved sign-in is still in the keychain" >&2; exit 1; }
    exit 0
  fi
  sleep 0.1
done
fail "the app was still running 30 s after its window closed"
