#!/usr/bin/env bash
# Builds the packages a shop installs and checks them:
#   scripts/build-packages.sh [release-preset]      (default: release-ci)
# Configures and builds the preset once, makes the .deb files (`--target package`), runs the
# package tests on them and lintian (errors fail, warnings are printed). The `release` preset
# needs the real service's address: MALLPOS_BASE_URL=https://… scripts/build-packages.sh release
set -euo pipefail

preset="${1:-release-ci}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${MALLPOS_JOBS:-$(nproc)}"
build="$root/build/$preset"

bash "$root/scripts/install-deps.sh"
cd "$root"

configure=(cmake --preset "$preset")
if [ -n "${MALLPOS_BASE_URL:-}" ]; then
    configure+=("-DMALLPOS_BASE_URL=$MALLPOS_BASE_URL")
fi
"${configure[@]}"
cmake --build --preset "$preset" -j "$jobs"
# Old packages of another version would stand beside the new ones.
rm -f "$build"/mall-pos_*.deb "$build"/merchant-sim_*.deb
cmake --build --preset "$preset" --target package

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
deb_version="$(cache_value MALLPOS_VERSION_NAME)-$(cache_value MALLPOS_BUILD_NUMBER)"

# Here the packages must be there: the package test fails instead of skipping.
export MALLPOS_REQUIRE_PACKAGES=1
if [ -f "$build/tests/package/CTestTestfile.cmake" ]; then
    ctest --test-dir "$build" -L package_tests --output-on-failure --no-tests=error
else
    # A preset without tests: the same checks, straight from the script.
    bash "$root/tests/package/check_packages.sh" "$build" "$deb_version" "$build/src/mall-pos"
fi

debs=("$build"/mall-pos_"$deb_version"_*.deb "$build"/merchant-sim_"$deb_version"_*.deb)
echo "lintian ${debs[*]##*/}"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
echo "Packages:"
ls -l "${debs[@]}"
