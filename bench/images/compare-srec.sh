#!/usr/bin/env bash
# Side by side: srec_cat converting the Intel HEX of a full 4 MiB image (16-byte records)
# to binary, against this project's HEX reader on the same file (the Google Benchmark
# BM_LoadHexFile, and q9flash export as a whole program). Prints the times and the ratios;
# the goal is judged on the whole programs.
# Usage: bench/images/compare-srec.sh [BUILD_DIR]   (default build; needs q9_images_bench
#        and q9flash built there)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench="$build/bin/q9_images_bench"
q9flash="$build/bin/q9flash"
for program in "$bench" "$q9flash"; do
  [ -x "$program" ] || { echo "missing $program: build it first (scripts/build)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(9).randbytes(4 << 20))' \
  > "$work/image.bin"
srec_cat "$work/image.bin" -binary -offset 0x08000000 \
  -o "$work/image.hex" -intel -output_block_size=16
echo "file: $(stat -c %s "$work/image.hex") bytes of Intel HEX, 16-byte records, 4 MiB image"

# Best of several runs of a command: "WALL_MS CPU_MS" (CPU = user + system time of the
# child, which stays meaningful on a machine busy with other work).
best_ms() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
best_wall = best_cpu = None
for _ in range(5):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    best_wall = wall if best_wall is None else min(best_wall, wall)
    best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
print(f"{best_wall:.1f} {best_cpu:.1f}")
PY
}

srec_ms=$(best_ms srec_cat "$work/image.hex" -intel -offset -0x08000000 -o "$work/srec.bin" -binary)
export_ms=$(best_ms "$q9flash" export --mcu "$work/q9flash.bin" "$work/image.hex")
cmp "$work/srec.bin" "$work/image.bin"
cmp "$work/q9flash.bin" "$work/image.bin"

bench_ms=$(Q9_BENCH_HEX_FILE="$work/image.hex" "$bench" --benchmark_filter=BM_LoadHexFile \
  --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print("%.1f %.1f" % (min(b["real_time"] for b in runs), min(b["cpu_time"] for b in runs)))')

python3 - $srec_ms $bench_ms $export_ms <<'PY'
import sys
srec_wall, srec_cpu, bench_wall, bench_cpu, export_wall, export_cpu = map(float, sys.argv[1:])
print(f"{'':34}{'wall ms':>9}{'cpu ms':>9}{'wall x':>8}{'cpu x':>8}")
def row(name, wall, cpu):
    print(f"{name:34}{wall:9.1f}{cpu:9.1f}{srec_wall / wall:8.1f}{srec_cpu / cpu:8.1f}")
row("srec_cat HEX -> binary", srec_wall, srec_cpu)
row("LoadHexFile (Google Benchmark)", bench_wall, bench_cpu)
row("q9flash export (whole program)", export_wall, export_cpu)
ratio = srec_wall / export_wall
print(f"q9flash export is {ratio:.1f}x faster than srec_cat as whole processes (wall, best of 5);",
      "goal at least 3x:", "met" if ratio >= 3 else "NOT met")
PY
