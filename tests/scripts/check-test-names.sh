#!/usr/bin/env bash
# check-test-names.sh [--ctest BUILD_DIR] EXECUTABLE...: every test each gtest executable
# registers, and every name ctest gives them, is printable ASCII without a printed
# parameter's bytes ("byte object"): names stay the same from run to run and read in any log.
set -uo pipefail
export LC_ALL=C
status=0

# check WHAT NAMES: complains about the names that break the rule.
check() {
    local what=$1 names=$2 bad count
    count=$(grep -c . <<<"$names")
    if [ "$count" -eq 0 ]; then
        echo "$what: lists no tests" >&2
        status=1
    fi
    if bad=$(grep -n '[^ -~]' <<<"$names"); then
        echo "$what: names with characters outside printable ASCII:" >&2
        echo "$bad" >&2
        status=1
    fi
    if bad=$(grep -n -i 'byte object' <<<"$names"); then
        echo "$what: names carrying a printed parameter:" >&2
        echo "$bad" >&2
        status=1
    fi
    echo "$what: $count names checked"
}

if [ "${1:-}" = "--ctest" ]; then
    dir=$2
    shift 2
    if ! listing=$(cd "$dir" && ctest -N 2>&1); then
        echo "ctest -N in $dir failed:" >&2
        echo "$listing" >&2
        status=1
    fi
    check "ctest" "$(sed -n -E 's/^ *Test +#[0-9]+: //p' <<<"$listing")"
fi

for exe in "$@"; do
    if ! listing=$("$exe" --gtest_list_tests 2>/dev/null); then
        echo "$exe: --gtest_list_tests failed" >&2
        status=1
        continue
    fi
    # A "# GetParam() = …" comment after a name shows the parameter; it is no part of the name.
    check "$(basename "$exe")" "$(sed -E 's/[[:space:]]+#.*$//' <<<"$listing")"
done
exit $status
