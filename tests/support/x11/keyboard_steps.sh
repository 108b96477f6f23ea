#!/usr/bin/env bash
# The steps of keyboard.sh, run inside the keyring's D-Bus session and the virtual X server. Only
# keys act on the app; the probe (test_host.cpp) says which control has the focus.
set -uo pipefail
ambrel=$1 closer=$2
probe=$AMBREL_TEST_PROBE
step="starting"

# shellcheck source=probe_steps.sh
source "$(dirname "$0")/probe_steps.sh"

page_shown() {
  wait_for "page $1 1"
  sleep 0.3
  wait_for "page $1 1"
}

focused() {
  fields focus
}

# Presses Tab (or the key $2) until the control $1 has the focus. Each key waits for a probe written
# after it: a busy app writes late, and a read of the old one would let the next key pass the control.
tab_to() {
  passed=
  for _ in $(seq 80); do
    [ "$(focused)" = "$1" ] && return 0
    passed="$passed $(focused)"
    xdotool key "${2:-Tab}"
    fresh_probe
  done
  fail "Tab never reached $1 (during: $step); it passed:$passed"
}

# The focus, a moment after an action, is one of the names given.
focus_stays() {
  local now
  sleep 0.5
  for _ in $(seq 100); do
    alive
    now=$(focused)
    for name in "$@"; do [ "$now" = "$name" ] && return 0; done
    sleep 0.1
  done
  fail "after $step the focus is on \"$now\", not on one of: $*"
}

# Types into the text area that has the focus, presses Ctrl+V with nothing on the clipboard and
# checks that the app lives on with the focus where it was.
paste_nothing_into() {
  step="Ctrl+V with an empty clipboard in $1"
  echo "$step"
  xdotool type --delay 10 "kept "
  xdotool key ctrl+v
  sleep 0.5
  alive
  focus_stays "$1"
  # The typed text is taken back, so that closing asks nothing.
  xdotool key --delay 20 BackSpace BackSpace BackSpace BackSpace BackSpace
}

start_app
xdotool windowsize --sync "$window" 1280 820
# No window manager runs: the window is given the keyboard by hand.
xdotool windowfocus --sync "$window"
sleep 1

step="signing in by keyboard"
wait_for "signin 1"
wait_for "focus emailField"
type_sign_in
page_shown 0

step="Tab from the sidebar through the top bar"
tab_to sidebarPage0
tab_to accountMenu
case "$passed" in
  *sidebarPage4*scope-account*themeLightButton*notificationBellButton*) ;;
  *) fail "the Overview's Tab order runs:$passed" ;;
esac
case "$passed" in *status-*) fail "the status bar came before the page:$passed" ;; esac

# Presses Space on the control $1, which has the focus, and checks that the focus stays on it or
# on one of the names after it.
act_on() {
  local control=$1
  shift
  step="Space on $control"
  echo "$step"
  [ "$(focused)" = "$control" ] || fail "$control has no focus before: $step"
  xdotool key space
  focus_stays "$control" "$@"
}

step="the journal's filters"
tab_to sidebarPage1
xdotool key space
page_shown 1
tab_to journalSearch
xdotool type --delay 30 "BTC"
step="typing a search"
focus_stays journalSearch
xdotool key --delay 30 BackSpace BackSpace BackSpace
tab_to tradeFilters
# The filters open over the page; Escape closes them and the focus is back on their button.
xdotool key space
sleep 1.5
alive
xdotool key Escape
# No window manager gives the main window the keyboard back when the dialog goes; one would.
sleep 0.5
xdotool windowfocus --sync "$window"
step="closing the filters"
focus_stays tradeFilters

step="a review save"
tab_to tradeRow
xdotool key Return
tab_to tradeDetails
xdotool key space
tab_to reviewReason
xdotool type --delay 10 "Waited for the retest."
tab_to saveReview
act_on saveReview reviewReason reviewLessons

step="the calendar's notes"
tab_to sidebarPage3
xdotool key space
page_shown 3
tab_to sessionNotes
paste_nothing_into sessionNotes
xdotool type --delay 10 "A calm session."
tab_to saveSessionNotes
act_on saveSessionNotes sessionNotes

step="opening the Playbooks page"
tab_to sidebarPage4
xdotool key space
page_shown 4
# The first playbook's "Setup" tab shows its description.
tab_to playbookTab
xdotool key space
focus_stays playbookTab
tab_to playbookDescription
paste_nothing_into playbookDescription
step="Tab out of the setup description"
xdotool key Tab
sleep 0.3
[ "$(focused)" != playbookDescription ] || fail "Tab stayed in the setup description"
step="a playbook save"
xdotool key shift+Tab
focus_stays playbookDescription
xdotool type --delay 10 "Kept by keys. "
tab_to savePlaybook
act_on savePlaybook

step="an import preview"
tab_to accountMenu
xdotool key space
wait_for "entry [0-9] .* Broker accounts"
index=$(grep '^entry ' "$probe" | grep ' Broker accounts$' | cut -d' ' -f2)
xdotool key --delay 60 $(printf 'Down %.0s' $(seq $((index + 1)))) Return
page_shown 5
tab_to importFile
xdotool key space
tab_to csvContent
paste_nothing_into csvContent
for line in "Symbol,Side,Type,Qty,Fill Price,Status,Commission,Placing Time,Closing Time,Order ID" \
            "NASDAQ:MSFT,Buy,Market,2,400,Filled,1,2025-03-03 10:00:00,2025-03-03 10:00:00,K1" \
            "NASDAQ:MSFT,Sell,Market,2,410,Filled,1,2025-03-04 10:00:00,2025-03-04 10:00:00,K2"; do
  xdotool type --delay 2 "$line"
  xdotool key Return
done
tab_to previewImport
act_on previewImport commitImport
wait_for "enabled commitImport 1"

close_window_and_end
