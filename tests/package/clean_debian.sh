#!/usr/bin/env bash
# Inside a private mount namespace (see scripts/test-package): makes a minimal Debian 12
# tree, installs DEB into it with apt, and runs the installed programs there. One line per
# step; apt's and debootstrap's output go to a log that a failure shows.
# Usage: clean_debian.sh DEB SET_DIR SCREENSHOT.png
set -euo pipefail
deb=$(realpath "$1") set_dir=$(realpath "$2") screenshot=$3
repo=$(pwd)
mirror=${Q9_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${Q9_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/q9updater}/debootstrap-bookworm
work=$(mktemp -d /tmp/q9-clean-debian.XXXXXX)
tree=$work/tree
log=$work/steps.log
xvfb_pid=""
window_pid=""
cleanup() {
  [ -z "$window_pid" ] || kill "$window_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  # The mounts end with the namespace; the tree goes with the scratch folder.
  umount -R "$tree/tmp/.X11-unix" "$tree/dev" "$tree/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

started=$SECONDS
step_started=$SECONDS
step() { echo "clean-debian: $* ($((SECONDS - step_started)) s)"; step_started=$SECONDS; }
fail() {
  echo "clean-debian: FAILED: $1" >&2
  tail -n 40 "$log" >&2
  exit 1
}
in_tree() { chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

mkdir -p "$cache"
: >"$log"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$tree" "$mirror" >>"$log" 2>&1 ||
  fail "debootstrap"
step "a minimal Debian 12 tree"

mount -t proc proc "$tree/proc"
mount --rbind /dev "$tree/dev"  # this namespace's /dev: no serial device in it
cp /etc/resolv.conf "$tree/etc/resolv.conf"
cp "$deb" "$tree/tmp/"
in_tree apt-get update -q >>"$log" 2>&1 || fail "apt-get update"
in_tree env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/$(basename "$deb")" \
  >>"$log" 2>&1 || fail "installing $(basename "$deb") with apt"
step "$(basename "$deb") installed with apt, with $(in_tree dpkg-query -W | wc -l) packages in all"

want="q9flash $(dpkg-deb --field "$deb" Version)"
got=$(in_tree q9flash --version 2>&1) || fail "q9flash --version: $got"
[ "$got" = "$want" ] || fail "q9flash --version printed '$got', not '$want'"
step "$got"

mkdir -p "$tree/tmp/set"
cp "$set_dir/fw.hex" "$set_dir/q9.rom" "$tree/tmp/set/"
in_tree sh -c 'cd /tmp/set && q9flash download --port sim fw.hex q9.rom' >"$work/download.out" 2>&1 ||
  { cat "$work/download.out" >>"$log"; fail "q9flash download --port sim"; }
grep -qx 'line 3: OK!' "$work/download.out" || { cat "$work/download.out" >>"$log"; fail "the Download did not end OK!"; }
step "q9flash download --port sim fw.hex q9.rom: OK!"

in_tree env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends man-db \
  >>"$log" 2>&1 || fail "installing man-db"
in_tree env MANWIDTH=80 man -P cat q9flash >"$work/man.out" 2>&1 || { cat "$work/man.out" >>"$log"; fail "man q9flash"; }
grep -q 'q9flash download \[OPTIONS\]' "$work/man.out" || fail "man q9flash shows no download command"
step "man q9flash: $(wc -l <"$work/man.out") lines"

# The window, on an X server of this machine whose socket the tree sees.
Xvfb -displayfd 3 -screen 0 800x600x24 -fbdir "$work" -nolisten tcp 3>"$work/display" 2>>"$log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")
mkdir -p "$tree/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$tree/tmp/.X11-unix"
in_tree env DISPLAY="$display" sh -c 'cd /tmp/set && exec q9updater --simulator fw.hex q9.rom' \
  >>"$log" 2>&1 &
window_pid=$!
window=""
for _ in $(seq 120); do
  window=$(DISPLAY=$display xdotool search --name 'Q9Verudi' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  kill -0 "$window_pid" 2>/dev/null || fail "q9updater ended before its window showed"
  sleep 0.5
done
[ -n "$window" ] || fail "q9updater's window did not show within 60 s"
DISPLAY=$display xdotool mousemove 799 599  # the pointer out of the picture
sleep 2  # let it draw
eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
mkdir -p "$(dirname "$screenshot")"
python3 "$repo/tests/support/xwd_to_png.py" "$work/Xvfb_screen0" "$screenshot" "$X,$Y,$WIDTH,$HEIGHT"
step "q9updater's window shown; screenshot $screenshot"

echo "clean-debian: passed in $(( (SECONDS - started) / 60 ))m$(( (SECONDS - started) % 60 ))s"
