#!/usr/bin/env bash
# Speed and weight figures: builds the optimised benchmark build and runs the harnesses
#   - start-up (exec → sign-in page, exec → restored workspace of 200 products), memory, idle CPU
#   - scans and keystrokes at 200 and 20 000 products
#   - a 20 000-product catalogue arriving
# then prints one table of the figures beside their goals. Nothing here is a test; the
# figures depend on the machine and what else it is doing. The raw output of each harness
# is kept in build/logs/bench-*.log.
#   scripts/run-bench.sh            (MALLPOS_BENCH_RUNS=10 start-ups, MALLPOS_BENCH_IDLE=60 s)
set -euo pipefail
export LC_ALL=C.UTF-8  # ${#text} counts characters
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-16G}"  # as the test command: every build stays cached
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QT_MEDIA_BACKEND=ffmpeg
runs="${MALLPOS_BENCH_RUNS:-10}"
idle="${MALLPOS_BENCH_IDLE:-60}"
logs=build/logs
mkdir -p "$logs"

cmake --preset bench >"$logs/bench-configure.log"
cmake --build --preset bench -j "$(nproc)" >"$logs/bench-build.log"
bin=build/bench/bench

echo "start-up: $runs runs each, then $idle s idle…"
"$bin/mallpos_startup_timing" --runs "$runs" --idle-seconds "$idle" | tee "$logs/bench-startup.log"
echo "scans: 1 000 at 200 and at 20 000 products…"
"$bin/mallpos_scan_timing" 200 20000 | tee "$logs/bench-scan.log"
echo "catalogue of 20 000 products, 5 loads…"
: >"$logs/bench-catalogue.log"
for _ in 1 2 3 4 5; do
    "$bin/mallpos_catalog_load_timing" 20000 | tee -a "$logs/bench-catalogue.log"
done

# field LOG PATTERN WORD: the number after WORD on the first line matching PATTERN.
field() {
    grep -m1 -E "$2" "$1" | sed -E "s/.*$3 +([0-9.+-]+).*/\1/"
}
# median of numbers on standard input
median() {
    sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'
}

scan200=$(grep -E "^ *200 products" "$logs/bench-scan.log")
scan20k=$(grep -E "^ *20000 products" "$logs/bench-scan.log")
p99() { sed -E "s/.*$2 min [0-9.]+ ms, p50 [0-9.]+ ms, p99 ([0-9.]+) ms.*/\1/" <<<"$1"; }
load_ms=$(sed -nE 's/.*grid painted ([0-9.]+) ms.*/\1/p' "$logs/bench-catalogue.log" | median)
load_mib=$(sed -nE 's/.*VmRSS [0-9.]+ → [0-9.]+ MiB \(\+?([0-9.-]+) MiB\).*/\1/p' "$logs/bench-catalogue.log" | median)
load_peak=$(sed -nE 's/.*\(\+?([0-9.-]+) MiB over VmRSS before\).*/\1/p' "$logs/bench-catalogue.log" | median)

# printf pads by bytes; the figures hold →, ≤ and ¥, so pad by characters.
pad() { local text=$1; printf '%s%*s' "$text" $(($2 - ${#text})) ''; }
row() { printf '| %s | %s | %s |\n' "$(pad "$1" 58)" "$(pad "$2" 18)" "$(pad "$3" 10)"; }
echo
row "Figure" "Measured" "Goal"
row "$(printf -- '-%.0s' {1..58})" "$(printf -- '-%.0s' {1..18})" "$(printf -- '-%.0s' {1..10})"
row "Scan → cart changed, p99, 200 products" "$(p99 "$scan200" "scan Enter→cart") ms" "≤ 2 ms"
row "same, 20 000 products" "$(p99 "$scan20k" "scan Enter→cart") ms" "≤ 4 ms"
row "Keystroke → grid filtered, p99, 20 000 products" "$(p99 "$scan20k" "keystroke") ms" "≤ 1 ms"
row "exec → sign-in page painted (median of $runs)" "$(field "$logs/bench-startup.log" "^exec -> sign-in" median) ms" "≤ 150 ms"
row "exec → restored workspace, 200 products (median of $runs)" "$(field "$logs/bench-startup.log" "^exec -> workspace" median) ms" "≤ 400 ms"
row "Resident memory, sign-in page (median)" "$(field "$logs/bench-startup.log" "^VmRSS at sign-in" median) MiB" "≤ 42 MiB"
row "Resident memory, workspace with pictures (median)" "$(field "$logs/bench-startup.log" "^VmRSS 3 s later" median) MiB" "≤ 55 MiB"
row "20 000 products: answer → shown (median of 5)" "$load_ms ms" "≤ 300 ms"
row "20 000 products: memory kept (peak over before)" "+$load_mib MiB (+$load_peak)" "≤ +30 MiB"
row "Idle CPU, workspace open, $idle s" "$(field "$logs/bench-startup.log" "^idle CPU, workspace" "workspace") % of a core" "≤ 0.1 %"
