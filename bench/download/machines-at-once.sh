#!/usr/bin/env bash
# Wall-clock time of a Download into one q9sim machine alone, then into three at once (the
# third one dead), each behind its own pty, in real time. The two good machines should take
# about as long as the one alone, and the dead one no longer.
# Usage: bench/download/machines-at-once.sh [MCU_BYTES [Q9_BYTES [TIMING]]]
#   defaults: 65536 (REF-A's MCU image), 262144, fast chip timings
set -euo pipefail
cd "$(dirname "$0")/../.."
mcu_bytes=${1:-65536}
q9_bytes=${2:-262144}
timing=${3:-fast}
q9flash=build/bin/q9flash
q9sim=build/bin/q9sim
[ -x "$q9flash" ] && [ -x "$q9sim" ] || scripts/build

work=$(mktemp -d /tmp/q9-machines.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A program's vector table (stack 0x20005000, reset 0x08000009), then random bytes.
printf '\x00\x50\x00\x20\x09\x00\x00\x08' >"$work/fw.bin"
head -c "$((mcu_bytes - 8))" /dev/urandom >>"$work/fw.bin"
head -c "$q9_bytes" /dev/urandom >"$work/q9.rom"

start_sim() {  # start_sim NAME OPTIONS...: a q9sim whose pty path goes to $work/NAME
  local name=$1
  shift
  "$q9sim" "$@" >"$work/$name" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$work/$name" ] && return
    sleep 0.1
  done
  echo "q9sim gave no pty" >&2
  exit 1
}
start_sim a --timing "$timing"
start_sim b --timing "$timing"
start_sim dead --dead
a=$(head -n 1 "$work/a")
b=$(head -n 1 "$work/b")
dead=$(head -n 1 "$work/dead")

timed() {  # prints the wall-clock seconds of the command; its output goes to $work/out
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>&1 || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
echo "MCU image $mcu_bytes bytes, Q9 image $q9_bytes bytes, $timing chip timings"
echo "one machine alone:        $(timed "$q9flash" download --port "$a" "$work/fw.bin" "$work/q9.rom") s"
echo "three at once, one dead:  $(timed "$q9flash" download --port "$a" --port "$b" --port "$dead" \
  "$work/fw.bin" "$work/q9.rom") s"
grep '^summary: ' "$work/out"
