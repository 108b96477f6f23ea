# What the steps scripts share: starting the app, failing with the probe's last picture, waiting
# for a probe line, and clicking where the probe says. Sourced after `probe`, `step` and `app` are
# known by name.

fail() {
  echo "$1" >&2
  if [ -f "${probe:-}" ]; then
    echo "what the window showed last:" >&2
    cat "$probe" >&2
  fi
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  exit 1
}

alive() {
  kill -0 "$app" 2>/dev/null && return 0
  wait "$app"
  fail "the app ended with status $? during: $step"
}

# Waits up to 30 s (the app may run under a sanitizer) for a probe line matching the regex $1.
wait_for() {
  for _ in $(seq 300); do
    alive
    grep -Eq "^$1\$" "$probe" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "never shown: \"$1\" (during: $step)"
}

# Waits up to 30 s for two new probe writes (one every 100 ms), so that it shows what came before
# the call, such as a resize.
fresh_probe() {
  local mark
  mark=$(mktemp)
  for _ in 1 2; do
    for _ in $(seq 300); do
      alive
      [ "$probe" -nt "$mark" ] && break
      sleep 0.1
    done
    [ "$probe" -nt "$mark" ] || { rm -f "$mark"; fail "the probe is not written any more (during: $step)"; }
    touch "$mark"
  done
  rm -f "$mark"
}

# Waits up to 30 s until the control $1 is shown and stays where it is from one fresh probe to the
# next, as a panel that slides or scrolls into place does once it has.
settled() {
  local before
  for _ in $(seq 60); do
    before=$(fields "at $1")
    fresh_probe
    [ -n "$before" ] && [ "$(fields "at $1")" = "$before" ] && return 0
  done
  fail "$1 never settled (during: $step)"
}

# The fields after the key $1 on the probe's first line starting with it.
fields() {
  awk -v key="$1 " 'index($0, key) == 1 { print substr($0, length(key) + 1); exit }' "$probe" 2>/dev/null
}

click_at() {
  local at
  at=$(fields "at $1")
  [ -n "$at" ] || fail "no $1 to click (during: $step)"
  # shellcheck disable=SC2086
  xdotool mousemove $at click 1
}

# Closes the window with `closer` and ends the test with the app's exit status, which must be 0.
close_window_and_end() {
  step="closing the window"
  "$closer" Ambrel || fail "the window could not be closed"
  for _ in $(seq 200); do
    if ! kill -0 "$app" 2>/dev/null; then
      local status=0
      wait "$app" || status=$?
      [ "$status" = 0 ] || { echo "the app ended with status $status" >&2; exit 1; }
      exit 0
    fi
    sleep 0.1
  done
  fail "the app was still running 20 s after its window closed"
}

# Whether the keychain holds the saved sign-in named by AMBREL_CYCLE_KEY.
saved_sign_in() {
  secret-tool lookup server Ambrel user "$AMBREL_CYCLE_KEY" 2>/dev/null | grep -q .
}

# Waits up to 30 s (the app may run under a sanitizer) until the keychain has, or lacks, the sign-in.
wait_for_keychain() {
  for _ in $(seq 300); do
    if [ "$1" = present ] && saved_sign_in; then return 0; fi
    if [ "$1" = absent ] && ! saved_sign_in; then return 0; fi
    kill -0 "$app" 2>/dev/null || fail "the app ended while it was waited for ($1 saved sign-in)"
    sleep 0.1
  done
  fail "the saved sign-in was never $1 in the keychain"
}

# Starts `ambrel` (its pid in `app`), waits for its window (in `window`) and moves it to the corner.
# Types the test's email and password into the focused sign-in form (from the email field) and
# presses "Sign in"; with "remember", ticks "Remember this device" on the way.
type_sign_in() {
  xdotool key --delay 20 ctrl+a BackSpace
  xdotool type --delay 10 "$AMBREL_CYCLE_EMAIL"
  xdotool key Tab
  xdotool type --delay 10 "$AMBREL_CYCLE_PASSWORD"
  if [ "${1:-}" = remember ]; then
    xdotool key --delay 100 Tab space Tab space
  else
    xdotool key --delay 100 Tab Tab space
  fi
}

start_app() {
  "$ambrel" &
  app=$!
  window=
  for _ in $(seq 300); do
    alive
    window=$(xdotool search --onlyvisible --name '^Ambrel$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the app never showed its window"
  xdotool windowmove --sync "$window" 0 0
}

