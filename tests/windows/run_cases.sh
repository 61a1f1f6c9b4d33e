#!/usr/bin/env bash
# The cases of scripts/test-windows, run from the repository root inside the private /dev:
# the Windows zip ($Q9_WINDOWS_ZIP) unpacked into a fresh Wine prefix; q9flash.exe from it
# beside the Linux build, and against two q9sim machines and a plain pty peer through mapped
# COM ports; then on an X display q9updater.exe from the zip, and the window's own tests
# ($Q9_GUI_TESTS_EXE) with a Download through a mapped COM port. One line per case, then "N passed, N failed"; exit 1 when any case failed.
set -uo pipefail
repo=$(pwd)
linux=$repo/build/bin/q9flash
q9sim=$repo/build/bin/q9sim
screenshot=$repo/build-windows/window-under-wine.png
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

work=$(mktemp -d /tmp/q9-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  rm -rf "$work"  # the prefix with its COM mappings and dosdevices links goes with it
}
trap cleanup EXIT

passed=0
failed=0
# check NAME COMMAND...: the case passes when the command exits 0.
check() {
  local name=$1
  shift
  if "$@" >"$work/case.log" 2>&1; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    tail -n 20 "$work/case.log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}

# q9flash.exe's standard output with CRLF line ends made LF; its exit status is kept.
win() { "$wine" "$exe" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# start_pty_peer VAR OUT COMMAND...: starts a program that prints a pty's path on its first
# line (into OUT), and sets VAR to that path. Runs in this shell, so cleanup knows the pid.
start_pty_peer() {
  local var=$1 out=$2
  shift 2
  "$@" >"$out" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  printf -v "$var" '%s' "$(head -n 1 "$out")"
}

same_output() {  # the same command through both builds prints the same
  diff <("$linux" "$@" 2>&1) <(win "$@" 2>&1)
}
same_files() {  # a command writing $1 (Linux) and $2 (Windows) from the rest gives equal files
  local linuxOut=$1 windowsOut=$2 command=$3
  shift 3
  "$linux" "$command" "${@//OUT/$linuxOut}" && win "$command" "${@//OUT/$windowsOut}" &&
    cmp "$linuxOut" "$windowsOut"
}
exits_with() {  # STATUS COMMAND...: the Windows build exits with STATUS
  local want=$1
  shift
  win "$@"
  local got=$?
  [ "$got" -eq "$want" ] || { echo "exit status $got, not $want"; return 1; }
}
download_ends_ok() {  # a Download through the Windows build ends OK! with exit 0
  local output
  output=$(timeout 600 "$wine" "$exe" download "$@" 2>&1 | tr -d '\r')
  local status=${PIPESTATUS[0]}
  echo "$output"
  [ "$status" -eq 0 ] && grep -qx 'line 3: OK!' <<<"$output"
}
offers_no_simulator() {  # this build has no simulated machine, and its help says so
  local help
  help=$(win download --help) || return 1
  ! grep -q -- '--sim-' <<<"$help" && ! grep -q 'or sim' <<<"$help"
}
lists_ports() {
  local output
  output=$(win ports) || return 1
  echo "$output"
  for port in "$@"; do grep -qx "$port" <<<"$output" || return 1; done
}
lists_ports_long() {  # each port on a line of its own, its details (if any) after its name
  local output
  output=$(win ports --long) || return 1
  echo "$output"
  for port in "$@"; do grep -Eq "^$port( |\$)" <<<"$output" || return 1; done
}
two_machines_at_once() {  # both end OK!, each with its summary line and its record
  local output
  rm -f line.jsonl
  output=$(timeout 600 "$wine" "$exe" download --port COM12 --port COM13 fw.hex q9.rom \
    --log line.jsonl 2>&1 | tr -d '\r')
  local status=${PIPESTATUS[0]}
  echo "$output"
  [ "$status" -eq 0 ] && grep -q '^summary: COM12 OK! ' <<<"$output" &&
    grep -q '^summary: COM13 OK! ' <<<"$output" && [ "$(wc -l <line.jsonl)" -eq 2 ] &&
    "$linux" log-summary line.jsonl | grep -Eq '^total +2 +0 +0$'
}

check_answers() {  # PORT: q9flash check finds the bootloader there and writes nothing
  local output
  output=$(timeout 120 "$wine" "$exe" check --port "$1" 2>&1 | tr -d '\r')
  local status=${PIPESTATUS[0]}
  echo "$output"
  [ "$status" -eq 0 ] && grep -q "^check: $1 OK! " <<<"$output"
}
traces_every_byte() {  # a Download with --trace ends OK! and its trace holds the sync
  rm -f trace.txt
  download_ends_ok --port COM12 fw.hex --trace trace.txt >/dev/null &&
    grep -q ' > 7F$' trace.txt && grep -q ' < 79$' trace.txt && grep -q ' close$' trace.txt
}

# The processes other than q9sim that hold the pty $1 open.
pty_users() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && echo "${fd#/proc/}"
  done | cut -d/ -f1 | sort -u | grep -vx "$window_sim_pid"
}

window_port_taken() { [ -n "$(pty_users "$window_sim_pty")" ]; }
window_port_free() { [ -z "$(pty_users "$window_sim_pty")" ]; }
# The Download lets go of the port between its phases for a moment: it is over when the port
# stays free for 10 s.
window_port_stays_free() {
  for _ in $(seq 20); do
    window_port_free || return 1
    sleep 0.5
  done
}
# until_within HALF_SECONDS COMMAND...: runs COMMAND every half second until it succeeds.
until_within() {
  local n=$1
  shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# window_downloads DISPLAY: q9updater.exe from the zip, started with the set's files as the
# desktop would, driven by its keys: Search COM, COM14 typed into the port box, Download.
# The Download is over when the program has let go of the port; then stm32flash, an
# independent client, reads the MCU's flash back from that q9sim (which nothing else wrote).
# The screenshot shows the end.
window_downloads() {
  local display=$1 window=""
  DISPLAY=$display "$wine" "$window_exe" fw.hex q9.rom >"$work/window.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 120); do
    window=$(DISPLAY=$display xdotool search --name '^Q9Verudi' 2>/dev/null | head -n 1) && break
    sleep 0.5
  done
  [ -n "$window" ] || { echo "q9updater.exe showed no window"; cat "$work/window.log"; return 1; }
  sleep 2
  DISPLAY=$display xdotool windowfocus "$window"
  # Focus starts on Search COM; the port box and Download follow in the tab order.
  DISPLAY=$display xdotool key space sleep 1 key Tab ctrl+a type COM14
  DISPLAY=$display xdotool key Tab space
  until_within 240 window_port_taken || { echo "the Download never opened COM14"; return 1; }
  until_within 1800 window_port_stays_free || { echo "the Download did not let go of COM14"; return 1; }
  DISPLAY=$display xdotool mousemove 799 599
  sleep 1
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
  python3 "$repo/tests/support/xwd_to_png.py" "$work/Xvfb_screen0" "$screenshot" \
    "$((X - 4)),$((Y - 30)),$((WIDTH + 8)),$((HEIGHT + 34))"
  echo "screenshot: $screenshot"
  timeout 120 stm32flash -m 8n1 -b 230400 -r "$work/mcu-back.bin" \
    -S "0x08000000:$(stat -c %s fw.bin)" "$window_sim_pty" >/dev/null &&
    cmp fw.bin "$work/mcu-back.bin"
}

# window_tests DISPLAY: the window's own tests, their Download into the q9sim behind COM15
# with the set's files; Search COM must list every mapped port. Qt's variables (QT_*) do not
# reach a program under Wine, so the tests pick the windows platform on their own.
window_tests() {
  local display=$1
  cp "${Q9_GUI_TESTS_EXE:?q9_gui_tests.exe, the window tests for Windows}" "$WINEPREFIX/drive_c/q9_gui_tests.exe"
  DISPLAY=$display Q9_GUI_TEST_PORT=COM15 Q9_GUI_TEST_SET=. \
    Q9_GUI_TEST_LISTED=COM11,COM12,COM13,COM14,COM15 \
    timeout 900 "$wine" "$WINEPREFIX/drive_c/q9_gui_tests.exe" >"$work/gui-tests.log" 2>&1
  local status=$?
  tr -d '\r' <"$work/gui-tests.log" | grep -E '^\[  (FAILED|SKIPPED|PASSED) |^\[=+\] '
  [ "$status" -eq 0 ] &&
    tr -d '\r' <"$work/gui-tests.log" | grep -q '^\[       OK \] PortDownload\.'
}

echo "== preparing Wine, the zip and the firmware set"
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# The zip as a technician unpacks it, into the prefix's C: drive.
python3 -m zipfile -e "${Q9_WINDOWS_ZIP:?the Windows zip}" "$WINEPREFIX/drive_c/"
unpacked=$WINEPREFIX/drive_c/$(basename "$Q9_WINDOWS_ZIP" .zip)
exe=$unpacked/q9flash.exe
window_exe=$unpacked/q9updater.exe
[ -f "$exe" ] && [ -f "$window_exe" ] && [ -f "$unpacked/README.txt" ] ||
  { echo "the zip lacks q9flash.exe, q9updater.exe or README.txt"; exit 1; }
set_dir=$work/set
Q9FLASH=$linux scripts/make-example-set "$set_dir" >/dev/null
"$linux" export --mcu "$set_dir/fw.bin" "$set_dir/fw.hex" >/dev/null

# q9sim through COM12 (above COM9: the device path needs its \\.\ prefix in every phase),
# and the XOFF peer through COM11; a q9sim that only the window writes, through COM14.
start_pty_peer sim_pty "$work/q9sim.out" "$q9sim" --timing fast
start_pty_peer sim2_pty "$work/q9sim2.out" "$q9sim" --timing fast --board four
start_pty_peer peer_pty "$work/peer.out" python3 tests/windows/xoff_peer.py
start_pty_peer window_sim_pty "$work/q9sim3.out" "$q9sim" --timing fast
window_sim_pid=${pids[-1]}
start_pty_peer tests_sim_pty "$work/q9sim4.out" "$q9sim" --timing fast
case "$sim_pty$sim2_pty$peer_pty$window_sim_pty$tests_sim_pty" in
  */dev/pts/*/dev/pts/*/dev/pts/*/dev/pts/*/dev/pts/*) ;;
  *) echo "no pty from q9sim ($sim_pty, $sim2_pty, $window_sim_pty, $tests_sim_pty) or the peer ($peer_pty)"; exit 1 ;;
esac
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$sim_pty" /f >/dev/null
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM11 /t REG_SZ /d "$peer_pty" /f >/dev/null
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM13 /t REG_SZ /d "$sim2_pty" /f >/dev/null
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM14 /t REG_SZ /d "$window_sim_pty" /f >/dev/null
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM15 /t REG_SZ /d "$tests_sim_pty" /f >/dev/null
"$wineserver" -k  # the mapping takes effect with the next wineserver
"$wineserver" -w
# The next Wine start makes the ports' device links; wait until they are there.
"$wine" wineboot >/dev/null 2>&1
for _ in $(seq 60); do
  [ -e "$WINEPREFIX/dosdevices/com11" ] && [ -e "$WINEPREFIX/dosdevices/com12" ] &&
    [ -e "$WINEPREFIX/dosdevices/com13" ] && [ -e "$WINEPREFIX/dosdevices/com14" ] &&
    [ -e "$WINEPREFIX/dosdevices/com15" ] && break
  sleep 0.5
done

cd "$set_dir"
echo "== q9flash.exe under Wine"
check "version" same_output --version
check "info of a set" same_output info fw.hex q9.rom
check "info as json" same_output info --json set.stb
check "export gives the same images" \
  same_files linux-mcu.bin windows-mcu.bin export --mcu OUT set.stb
check "pack gives the same container" same_files linux.stb windows.stb pack -o OUT fw.hex q9.rom
check "a missing file exits 1" exits_with 1 info missing.rom
check "a usage error exits 2" exits_with 2 download --port COM12
check "download offers no --sim-* options" offers_no_simulator
check "ports lists the mapped ports" lists_ports COM11 COM12 COM13
check "ports --long lists the mapped ports" lists_ports_long COM11 COM12 COM13
# A driver may register its port under a long device name; it must not spoil the list.
"$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' \
  /v "\\Device\\$(printf 'VeryLongSerialDriverName%.0s' 1 2 3 4 5)" /t REG_SZ /d COM42 /f >/dev/null
check "ports lists a port with a long driver name" lists_ports COM11 COM12 COM13 COM42
check "download into q9sim through COM12" download_ends_ok --port COM12 fw.hex q9.rom
check "download past an XOFF in the answer (COM11)" download_ends_ok --port COM11 fw.bin
check "download into two machines at once with a record (COM12, COM13)" two_machines_at_once
check "check finds the machine through COM12" check_answers COM12
check "download with --trace through COM12" traces_every_byte

echo "== the window under Wine, on an X display"
Xvfb -displayfd 3 -screen 0 800x600x24 -fbdir "$work" -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")
# Wine's desktop process, started above without a display, would serve the window with no
# graphics driver: a new wineserver starts a new one on this display.
"$wineserver" -k
"$wineserver" -w
check "q9updater.exe from the zip: files, Search COM, Download on COM14" \
  window_downloads "$display"
check "the window's own tests (q9_gui_tests.exe), their Download on COM15" window_tests "$display"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
