#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for a bounded time. Exits non-zero when any target finds a crash.
#   MALLPOS_FUZZ_SECONDS  time per target (default 5)
#   MALLPOS_FUZZ_TARGETS  space-separated subset of targets (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${MALLPOS_FUZZ_SECONDS:-5}"
jobs=$(nproc 2>/dev/null || echo 2)
targets="${MALLPOS_FUZZ_TARGETS:-fuzz_money_parse fuzz_mall_product fuzz_mall_category fuzz_member fuzz_discount_params fuzz_discount_compute fuzz_shift_records fuzz_book_records fuzz_refund_records fuzz_stored_value_records fuzz_redemption_records fuzz_update_feed}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

build=build/fuzz
status=0
for target in $targets; do
    # New inputs go to a working corpus in the build folder; the seeds stay as they are.
    work="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    echo "== $target (${seconds}s)"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$target" 2>"$build/$target.log"; then
        echo "!! $target failed; see $build/$target.log and $artifacts/" >&2
        tail -n 40 "$build/$target.log" >&2
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" || true
    fi
done
exit $status
