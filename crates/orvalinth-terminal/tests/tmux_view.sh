#!/usr/bin/env bash
# Drives the viewer plug-in in a real terminal (tmux): one frame in half blocks, then the
# interactive view with keys and a mouse drag; the terminal settings must come back unchanged.
set -u
if ! command -v tmux >/dev/null; then
  # Under CI every tool the tests use is installed by the install script: a missing one fails.
  if [ -n "${CI:-}" ]; then echo "FAIL: tmux is not installed"; exit 1; fi
  echo "tmux is not installed: skipped"; exit 77
fi
host=$(realpath "$1")
session="orvalinth-term-$$"
tmux_() { tmux -S "$work/tmux.sock" -f /dev/null "$@"; }  # a private server, ended by the cleanup
work=$(mktemp -d)
cleanup() { tmux_ kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "---- screen ----"; cat "$work/screen" 2>/dev/null; exit 1; }

# Waits (at most ~10 s) until the pane shows the text.
wait_for() {
  local i
  for i in $(seq 1 100); do
    tmux_ capture-pane -p -t "$session" > "$work/screen" 2>/dev/null
    if grep -q -- "$1" "$work/screen"; then return 0; fi
    sleep 0.1
  done
  return 1
}

tmux_ new-session -d -s "$session" -x 120 -y 40 "bash --norc --noprofile" || fail "tmux did not start"
tmux_ set-option -t "$session" status off >/dev/null
tmux_ send-keys -t "$session" "cd $work && PS1='$ ' && stty -a > before.txt; echo READY" Enter
wait_for READY || fail "shell did not start"

# One frame in half blocks: the picture (upper half blocks) and the caption.
tmux_ send-keys -t "$session" "clear; ORVALINTH_TERMINAL_GRAPHICS=blocks '$host' show; echo SHOWN" Enter
wait_for "^SHOWN" || fail "show did not finish"
grep -q "show ok" "$work/screen" || fail "show reported a failure"
grep -q "tmux torus · 1,600 triangles · az -50 el 28" "$work/screen" || fail "caption missing"
[ "$(grep -c "▀" "$work/screen")" -ge 10 ] || fail "no half-block picture"
# The object shows as shades of its colour on the background: many distinct cell colours.
tmux_ capture-pane -p -e -t "$session" > "$work/colours"
shades=$(grep -o '38;2;[0-9]*;[0-9]*;[0-9]*' "$work/colours" | sort -u | wc -l)
[ "$shades" -ge 8 ] || fail "the picture shows only $shades colours"

# The interactive view: keys, a mouse drag, then q.
tmux_ send-keys -t "$session" "clear; '$host' view blocks; echo VIEWED; stty -a > after.txt; echo SAVED" Enter
wait_for "drag orbit" || fail "view status line missing"
grep -q "az -50° el 28°" "$work/screen" || fail "start orientation missing"
tmux_ send-keys -t "$session" l
wait_for "az -35° el 28°" || fail "key l did not turn the view"
tmux_ send-keys -t "$session" k
wait_for "az -35° el 43°" || fail "key k did not tilt the view"
# A left drag of 8 columns to the right on 120 columns: azimuth -35 - 270 * 8 / 120 = -53.
tmux_ send-keys -t "$session" -l $'\e[<0;40;20M\e[<32;44;20M\e[<32;48;20M\e[<0;48;20m'
wait_for "az -53° el 43°" || fail "mouse drag did not orbit"
tmux_ send-keys -t "$session" q
wait_for "^SAVED" || fail "view did not end"
grep -q "view ok  az=-53.000 el=43.000" "$work/screen" || fail "final view not written back"
grep -q "tmux torus · 1,600 triangles · az -53 el 43" "$work/screen" || fail "still picture missing"
diff "$work/before.txt" "$work/after.txt" > "$work/stty.diff" || { cat "$work/stty.diff"; fail "terminal settings changed"; }
echo "PASS"
