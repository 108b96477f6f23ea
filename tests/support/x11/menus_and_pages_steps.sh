#!/usr/bin/env bash
# The steps of menus_and_pages.sh, run inside the keyring's D-Bus session and the virtual X server.
# Where to click and what the window shows come from the test host's probe file (test_host.cpp).
set -uo pipefail
ambrel=$1 closer=$2
probe=$AMBREL_TEST_PROBE
rounds=${AMBREL_TEST_ROUNDS:-2}
step="starting"
# The page each menu entry that navigates leads to.
declare -A entry_page=([Overview]=0 ["Trade journal"]=1 [Performance]=2 [Calendar]=3 [Playbooks]=4
                       ["Broker accounts"]=5)

# shellcheck source=probe_steps.sh
source "$(dirname "$0")/probe_steps.sh"

page_shown() {
  wait_for "page $1 1"
  # Settled: the page is still there a moment later, in the one window.
  fresh_probe
  wait_for "page $1 1"
  wait_for "windows 1"
}

current_page() {
  fields page | cut -d' ' -f1
}

# Switches the theme with the top bar's control and back: the capsule's two halves by mouse, or the
# single toggle by mouse and then by keyboard (it keeps the focus a click gave it).
switch_theme() {
  local page dark
  page=$(current_page)
  for how in mouse keyboard; do
    step="theme by $how on page $page"
    dark=$(fields dark)
    if [ -n "$(fields 'at themeToggleButton')" ]; then
      if [ "$how" = mouse ]; then click_at themeToggleButton; else xdotool key space; fi
    elif [ "$dark" = 1 ]; then
      click_at themeLightButton
    else
      click_at themeDarkButton
    fi
    wait_for "dark $((1 - dark))"
    page_shown "$page"
  done
}

# Opens menu $1 and picks its entry $2 (0 from the top) by $3 (mouse or keyboard); then checks that
# the page the entry leads to is shown and switches the theme there. "Sign out" is left for the end.
pick() {
  local menu=$1 index=$2 how=$3 at text target
  step="opening the menu $menu"
  at=$(fields "menu $menu" | cut -d' ' -f1-2)
  [ -n "$at" ] || fail "no menu $menu (during: $step)"
  # shellcheck disable=SC2086
  xdotool mousemove $at click 1
  wait_for "entry $index .*"
  text=$(fields "entry $index" | cut -d' ' -f3-)
  if [ "$text" = "Sign out" ]; then
    xdotool key Escape
    wait_for "page [0-9] 1"
    return
  fi
  step="picking \"$text\" of $menu by $how"
  echo "$step"
  if [ "$how" = mouse ]; then
    # shellcheck disable=SC2046
    xdotool mousemove $(fields "entry $index" | cut -d' ' -f1-2) click 1
  else
    xdotool key --delay 60 $(printf 'Down %.0s' $(seq $((index + 1)))) Return
  fi
  target=${entry_page[$text]:-}
  if [ -n "$target" ]; then
    page_shown "$target"
  else
    # An entry that opens something of its own: it is closed again.
    fresh_probe
    xdotool key Escape
    wait_for "page [0-9] 1"
  fi
  switch_theme
}

# Every entry of every menu of the top bar and the status bar but "Sign out", by mouse and by key.
every_menu_entry() {
  local menu count index text
  while read -r menu count; do
    for how in mouse keyboard; do
      for ((index = 0; index < count; ++index)); do
        xdotool mousemove --window "$window" 5 400
        pick "$menu" "$index" "$how"
        # Back on the first page, so that the next entry leaves a page again.
        [ "$(current_page)" = 0 ] || back_to_overview
      done
    done
  done < <(grep '^menu ' "$probe" | awk '{print $2, $5}')
}

back_to_overview() {
  step="back to the Overview"
  if [ -n "$(fields 'at sidebarPage0')" ]; then
    click_at sidebarPage0
  else
    pick_quietly workspacePagesMenu 0
  fi
  page_shown 0
}

# Picks entry $2 of menu $1 by keyboard, without the checks of pick.
pick_quietly() {
  # shellcheck disable=SC2046
  xdotool mousemove $(fields "menu $1" | cut -d' ' -f1-2) click 1
  wait_for "entry $2 .*"
  xdotool key --delay 60 $(printf 'Down %.0s' $(seq $(($2 + 1)))) Return
}

# Moves the keyboard focus backwards until the control $1 has it. It starts from the top bar's
# theme control, which switch_theme's click left focused, so it never passes through a text field.
tab_to() {
  for _ in $(seq 40); do
    [ "$(fields focus)" = "$1" ] && return 0
    xdotool key shift+Tab
    fresh_probe
  done
  fail "Shift+Tab never reached $1 (during: $step)"
}

# Every page from the sidebar, by mouse ($1 = mouse) or by keyboard (Tab to its button, Space).
every_page_by_sidebar() {
  for page in 0 1 2 3 4; do
    step="sidebar page $page by $1"
    echo "$step"
    if [ "$1" = mouse ]; then
      click_at "sidebarPage$page"
    else
      tab_to "sidebarPage$page"
      xdotool key space
    fi
    page_shown "$page"
    switch_theme
  done
}

resize() {
  step="resizing to $1 x $2"
  xdotool windowsize --sync "$window" "$1" "$2"
  fresh_probe
}

start_app
resize 1280 820

step="signing in"
wait_for "at emailField .*"
click_at emailField
type_sign_in
page_shown 0

# Wide with the sidebar and the theme capsule, compact with the single toggle, narrow with the pages
# menu in place of the sidebar.
for size in "1280 820" "900 820" "560 820"; do
  # shellcheck disable=SC2086
  resize $size
  for ((round = 1; round <= rounds; ++round)); do
    if [ -n "$(fields 'at sidebarPage0')" ]; then
      every_page_by_sidebar mouse
      every_page_by_sidebar keyboard
    fi
    every_menu_entry
  done
done

step="signing out"
resize 1280 820
entries=$(fields 'menu accountMenu' | cut -d' ' -f3)
[ -n "$entries" ] || fail "no account menu to sign out with"
pick_quietly accountMenu $((entries - 1))
wait_for "signin 1"

close_window_and_end
