#!/usr/bin/env bash
# The steps of sign_out_cycle.sh, run inside the keyring's D-Bus session and the virtual X server.
# The window is given a fixed size, so the fields and the account button sit where they are clicked.
set -uo pipefail
ambrel=$1 closer=$2
width=1280 height=820

# shellcheck source=probe_steps.sh
source "$(dirname "$0")/probe_steps.sh"

sign_in() {
  # The e-mail field sits 107 px above the middle of the sign-in card, which is centred.
  xdotool mousemove --window "$window" $((width / 2)) $((height / 2 - 107)) click 1
  sleep 0.3
  xdotool key --delay 20 ctrl+a BackSpace
  xdotool type --delay 10 "$AMBREL_CYCLE_EMAIL"
  xdotool key Tab
  xdotool type --delay 10 "$AMBREL_CYCLE_PASSWORD"
  # Tab to "Remember this device", tick it, Tab to "Sign in", press it.
  xdotool key --delay 100 Tab space Tab space
  wait_for_keychain present
  # The workspace follows the refresh that comes after storing the sign-in.
  sleep 2
}

sign_out() {
  # The account button is the last control of the top bar, 30 px in from the right edge.
  xdotool mousemove --window "$window" $((width - 30)) 30 click 1
  sleep 0.5
  # "Sign out" is the menu's last entry, which Up reaches from the top.
  xdotool key --delay 100 Up Return
  wait_for_keychain absent
  sleep 1
}

"$ambrel" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Ambrel$' | head -1)
[ -n "$window" ] || fail "the app never showed its window"
xdotool windowsize --sync "$window" "$width" "$height"
xdotool windowmove --sync "$window" 0 0
sleep 2

sign_in
sign_out
sign_in
sign_out

"$closer" Ambrel || fail "the window could not be closed"
for _ in $(seq 200); do
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"
    status=$?
    [ "$status" = 0 ] || { echo "the app ended with status $status" >&2; exit 1; }
    saved_sign_in && { echo "the saved sign-in is still in the keychain" >&2; exit 1; }
    exit 0
  fi
  sleep 0.1
done
fail "the app was still running 20 s after its window closed"
