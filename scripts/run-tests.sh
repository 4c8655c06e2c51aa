#!/usr/bin/env bash
# Command 2: install what is needed, build, run the whole suite offscreen under
# AddressSanitizer and UBSan, run each fuzz target for a few seconds, then build the Release
# packages (the programs alone, optimised) and check them. One configuration carries the
# suite: a plain debug pass would run the same tests again without finding anything the
# sanitizers miss. `MALLPOS_TEST_PRESET=dev` runs the suite on the plain debug build instead,
# for a quicker local run.
# Each step's full output goes to build/logs/; the terminal shows one line per step, the
# end of a failing step's log, the slowest tests, and one summary line of every pass. Exits
# non-zero when any pass fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh || exit 1
export QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=ffmpeg
# A clean clone lives at a new path each time: cache by paths relative to the clone, and
# leave the working folder out of the hash (debug info names it), so clones share hits.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Four configurations (debug, fuzz, release, sanitizers) outgrow ccache's default 5 GB: it
# was full and cleaning up, evicting what the next run would have found.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-16G}"
jobs=$(nproc 2>/dev/null || echo 2)
logs=build/logs
mkdir -p "$logs"
started=$SECONDS
failed=0
summary=()

# step NAME LOG COMMAND...: runs the command into its log, prints one line, and on failure
# the end of the log.
step() {
    local name=$1 log=$2
    shift 2
    local t0=$SECONDS
    if "$@" >"$log" 2>&1; then
        echo "ok    $name ($((SECONDS - t0)) s)"
        return 0
    fi
    echo "FAIL  $name ($((SECONDS - t0)) s) — full output: $log"
    tail -n 40 "$log" | sed 's/^/      /'
    return 1
}

# The "N/M passed" of a ctest log, or why there is none.
ctest_counts() {
    local line
    line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$1" | tail -n 1)
    if [ -z "$line" ]; then
        echo "did not run"
        return
    fi
    local total failures
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    failures=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    echo "$((total - failures))/$total passed"
}

# The ten slowest tests of a ctest log, so the next slow test is seen when it arrives.
slowest_tests() {
    echo "      slowest tests of $1:"
    grep -E "Test +#[0-9]+: .* sec" "$2" |
        sed -E 's/.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec.*/\2 \1/' |
        sort -rn | head -n 10 | awk '{ printf "      %8.1f s  %s\n", $1, $2 }'
}

# suite PRESET: configure, build and test one preset; adds its part of the summary.
suite() {
    local preset=$1 ok=1
    step "$preset: configure" "$logs/$preset-configure.log" cmake --preset "$preset" &&
        step "$preset: build" "$logs/$preset-build.log" cmake --build --preset "$preset" -j "$jobs" ||
        ok=0
    if [ $ok -eq 1 ]; then
        # Independent tests run side by side; on failure the end of the log names the
        # failing tests.
        step "$preset: tests" "$logs/$preset-tests.log" ctest --preset "$preset" -j "$jobs" || ok=0
        summary+=("$preset: $(ctest_counts "$logs/$preset-tests.log")")
        slowest_tests "$preset" "$logs/$preset-tests.log"
    else
        summary+=("$preset: build failed")
    fi
    [ $ok -eq 1 ] || failed=1
}

suite "${MALLPOS_TEST_PRESET:-asan}"

if [ -x scripts/run-fuzz.sh ]; then
    if step "fuzz" "$logs/fuzz.log" bash scripts/run-fuzz.sh; then
        summary+=("fuzz: $(grep -c '^== ' "$logs/fuzz.log") targets clean")
    else
        failed=1
        crashed=$(grep -c '^!! ' "$logs/fuzz.log")
        if [ "$crashed" -gt 0 ]; then
            summary+=("fuzz: $crashed of $(grep -c '^== ' "$logs/fuzz.log") targets failed")
        else
            summary+=("fuzz: build failed")
        fi
    fi
fi

# The release configuration once, the way a shop's packages are made: the programs compile at
# -O3 with warnings as errors, and their packages must unpack, validate, answer on the command
# line and pass lintian. The suite is not compiled again here: it ran above.
if step "packages" "$logs/packages.log" bash scripts/build-packages.sh release-ci; then
    summary+=("packages: $(ctest_counts "$logs/packages.log"), lintian clean")
else
    failed=1
    summary+=("packages: failed")
fi

elapsed=$((SECONDS - started))
line=$(printf '%s · ' "${summary[@]}")
line="${line}$((elapsed / 60)) min $((elapsed % 60)) s"
if [ $failed -eq 0 ]; then
    echo "PASSED  $line"
else
    echo "FAILED  $line"
fi
exit $failed
