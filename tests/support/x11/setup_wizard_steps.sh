#!/usr/bin/env bash
# The steps of setup_wizard.sh, run inside the keyring's D-Bus session and the virtual X server.
# Where to click and what the window shows come from the test host's probe file (test_host.cpp).
set -uo pipefail
ambrel=$1 closer=$2
probe=$AMBREL_TEST_PROBE
step="starting"

# shellcheck source=probe_steps.sh
source "$(dirname "$0")/probe_steps.sh"

# Scrolls the open panel to its end, so its lower buttons are in the window, and waits until the
# control $1 stands still.
scroll_panel() {
  # shellcheck disable=SC2046
  xdotool mousemove $(fields "at panelClose") mousemove_relative -- -20 300
  xdotool click --repeat 15 --delay 30 5
  settled "$1"
}

start_app
xdotool windowsize --sync "$window" 1280 820
fresh_probe

# Signs in; with "remember", ticks "Remember this device" on the way to "Sign in".
sign_in() {
  wait_for "at emailField .*"
  click_at emailField
  type_sign_in "${1:-}"
}

step="signing in, remembering this device"
sign_in remember
wait_for "setup 1"
wait_for_keychain present

step="signing out from the setup wizard's account menu"
wait_for "menu accountMenuButton .*"
# shellcheck disable=SC2046
xdotool mousemove $(fields "menu accountMenuButton" | cut -d' ' -f1-2) click 1
# The entries are counted once the menu is open: its theme entry is decided when it opens.
wait_for "entry [0-9]+ .* Sign out"
entries=$(fields 'menu accountMenuButton' | cut -d' ' -f3)
[ "$(fields "entry $((entries - 1))" | cut -d' ' -f3-)" = "Sign out" ] ||
  fail "the wizard's account menu does not end with Sign out"
click_at_entry=$(fields "entry $((entries - 1))" | cut -d' ' -f1-2)
# shellcheck disable=SC2086
xdotool mousemove $click_at_entry click 1
wait_for "signin 1"
wait_for_keychain absent

step="signing in again"
sign_in
step="meeting the setup wizard"
wait_for "setup 1"
wait_for "at tradeFileOptionsHeader .*"
click_at tradeFileOptionsHeader
wait_for "at chooseTradingViewCsv .*"
click_at chooseTradingViewCsv

step="importing a TradingView CSV"
settled csvContent
click_at csvContent
wait_for "focus csvContent"
# One line at a time: a typed line break does not reach the field as Return.
for line in "Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,Order ID" \
            "NASDAQ:AAPL,Buy,Market,5,100,Filled,1,2025-03-03 10:00:00,2025-03-03 10:00:00,A1" \
            "NASDAQ:AAPL,Sell,Market,5,120,Filled,1,2025-03-04 10:00:00,2025-03-04 10:00:00,A2"; do
  xdotool type --delay 2 "$line"
  xdotool key Return
done
scroll_panel previewImport
click_at previewImport
wait_for "enabled commitImport 1"
scroll_panel commitImport
click_at commitImport
# Once the fills are saved the preview and its commit button go.
for _ in $(seq 300); do
  alive
  grep -q "^at commitImport " "$probe" || break
  sleep 0.1
done
grep -q "^at commitImport " "$probe" && fail "the import was never committed"
settled panelClose

step="landing in the journal"
click_at panelClose
wait_for "setup 0"
wait_for "page 0 1"
fresh_probe
wait_for "page 0 1"
wait_for "windows 1"

close_window_and_end
