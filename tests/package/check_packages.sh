#!/usr/bin/env bash
# Checks the .deb files that `--target package` left in a build folder:
#   check_packages.sh BUILD_DIR DEB_VERSION BUILT_TERMINAL
# Each package is unpacked into a private root (nothing is installed) and its exact file list,
# control fields, desktop entry, AppStream metainfo and user unit are checked; the unpacked
# programs are run against the system's libraries. Exit 77 (skipped) when no packages of this
# version were built, as in a development build, unless MALLPOS_REQUIRE_PACKAGES is set.
set -uo pipefail

build_dir="$1"
version="$2"
built_terminal="$3"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

terminal_deb=("$build_dir"/mall-pos_"$version"_*.deb)
simulator_deb=("$build_dir"/merchant-sim_"$version"_*.deb)
[ -e "${terminal_deb[0]}" ] || terminal_deb=()
[ -e "${simulator_deb[0]}" ] || simulator_deb=()
if [ ${#terminal_deb[@]} -eq 0 ] && [ ${#simulator_deb[@]} -eq 0 ] &&
    [ -z "${MALLPOS_REQUIRE_PACKAGES:-}" ]; then
    echo "SKIPPED: no packages of version $version in $build_dir;" \
        "build them first: cmake --build <build folder> --target package"
    exit 77
fi
if [ ${#terminal_deb[@]} -ne 1 ] || [ ${#simulator_deb[@]} -ne 1 ]; then
    echo "FAIL: expected one mall-pos and one merchant-sim package of $version in $build_dir," \
        "found: ${terminal_deb[*]:-none} / ${simulator_deb[*]:-none}"
    exit 1
fi
# Packages older than the program would test what was built before the last change.
if [ "$built_terminal" -nt "${terminal_deb[0]}" ]; then
    echo "FAIL: ${terminal_deb[0]} is older than $built_terminal; run --target package again"
    exit 1
fi

for tool in dpkg-deb desktop-file-validate appstreamcli file; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"
        exit 1
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

app_id=com.tolvik.MallPos
icon_sizes=(16 24 32 48 64 128 256)

expected_terminal_files() {
    echo ./usr/bin/mall-pos
    echo ./usr/share/applications/$app_id.desktop
    for size in "${icon_sizes[@]}"; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    done
    echo ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
    echo ./usr/share/metainfo/$app_id.metainfo.xml
    echo ./usr/share/doc/mall-pos/copyright
    echo ./usr/share/doc/mall-pos/changelog.Debian.gz
    echo ./usr/share/man/man1/mall-pos.1.gz
}

expected_simulator_files() {
    echo ./usr/bin/merchant-sim
    echo ./usr/lib/systemd/user/merchant-sim.service
    echo ./usr/share/doc/merchant-sim/copyright
    echo ./usr/share/doc/merchant-sim/changelog.Debian.gz
    echo ./usr/share/man/man1/merchant-sim.1.gz
}

# The package's files (not its directories) must be exactly the expected ones: a file of the
# other component or of the test build must not slip in.
check_file_list() {
    local deb="$1" expected="$2"
    local listed
    listed="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)"
    if [ "$listed" != "$($expected | sort)" ]; then
        fail "$(basename "$deb") does not hold the expected files:"
        diff <($expected | sort) <(echo "$listed") | sed 's/^/    /'
    fi
}

check_control() {
    local deb="$1" name="$2" needs="$3" chinese="$4"
    local field
    field="$(dpkg-deb --field "$deb" Package)"
    [ "$field" = "$name" ] || fail "$(basename "$deb"): Package is '$field', not '$name'"
    field="$(dpkg-deb --field "$deb" Version)"
    [ "$field" = "$version" ] || fail "$(basename "$deb"): Version is '$field', not '$version'"
    # dpkg-shlibdeps ran: the shared libraries the program links are named as dependencies.
    field="$(dpkg-deb --field "$deb" Depends)"
    for library in $needs; do
        [[ "$field" == *"$library"* ]] ||
            fail "$(basename "$deb"): Depends lacks $library: $field"
    done
    # Both languages reach the administrator's package manager.
    field="$(dpkg-deb --field "$deb" Description)"
    [[ "$field" == *"Brisel"* && "$field" == *"$chinese"* ]] ||
        fail "$(basename "$deb"): the description is not in English and Chinese"
}

# --- the terminal ---------------------------------------------------------------------------
root="$work/terminal"
dpkg-deb -x "${terminal_deb[0]}" "$root"
check_file_list "${terminal_deb[0]}" expected_terminal_files
check_control "${terminal_deb[0]}" mall-pos "libc6 libqt6widgets6 libqt6network6 libqt6charts6 fonts-noto-cjk" 收银程序

desktop="$root/usr/share/applications/$app_id.desktop"
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app_id.desktop"
    grep -qx 'Name=Brisel商城收银台' "$desktop" || fail "the desktop entry's Name is not Brisel商城收银台"
    grep -qx 'Categories=Office;Finance;' "$desktop" || fail "the desktop entry's Categories"
    grep -qx 'Exec=mall-pos' "$desktop" || fail "the desktop entry does not start mall-pos"
    grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's icon is not $app_id"
fi

metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
    grep -q "<release version=\"${version%-*}\"" "$metainfo" ||
        fail "the metainfo's release is not ${version%-*}"
fi

for size in "${icon_sizes[@]}"; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ -f "$png" ] || continue
    file -b "$png" | grep -q "PNG image data, $size x $size," ||
        fail "the ${size}x${size} icon is $(file -b "$png")"
done

# No display, no LD_LIBRARY_PATH: the unpacked program finds the system's Qt by itself.
if [ -x "$root/usr/bin/mall-pos" ]; then
    answer="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
        "$root/usr/bin/mall-pos" --version 2>&1)"
    expected="mall-pos ${version%-*} (build ${version##*-})"
    [ "$answer" = "$expected" ] ||
        fail "unpacked mall-pos --version printed '$answer', expected '$expected'"
    file -b "$root/usr/bin/mall-pos" | grep -q 'not stripped' && fail "mall-pos is not stripped"
fi

# --- the simulator --------------------------------------------------------------------------
root="$work/simulator"
dpkg-deb -x "${simulator_deb[0]}" "$root"
check_file_list "${simulator_deb[0]}" expected_simulator_files
check_control "${simulator_deb[0]}" merchant-sim "libc6 libsqlite3-0 libsodium23 libqrencode4" 模拟器

unit="$root/usr/lib/systemd/user/merchant-sim.service"
if [ -f "$unit" ]; then
    command_line="$(sed -n 's/^ExecStart=//p' "$unit")"
    exec_start="${command_line%% *}"
    [ "$exec_start" = /usr/bin/merchant-sim ] || fail "the unit starts '$exec_start'"
    [ -x "$root$exec_start" ] || fail "the unit's program $exec_start is not in the package"
    # A user unit runs as its user; it must neither switch user nor start in root's session,
    # and it keeps the simulator's own default data folder (the user's data folder).
    grep -q '^User=' "$unit" && fail "the user unit names a User="
    grep -qx 'ConditionUser=!root' "$unit" || fail "the unit does not refuse root's session"
    [[ "$command_line" == *--data* ]] && fail "the unit moves the data out of the user's data folder"
    [[ "$command_line" == *"--bind 127.0.0.1"* ]] || fail "the unit does not keep to loopback"
    grep -qx 'WantedBy=default.target' "$unit" || fail "the unit cannot be enabled for a session"
fi
if [ -x "$root/usr/bin/merchant-sim" ]; then
    env -u LD_LIBRARY_PATH "$root/usr/bin/merchant-sim" --help | grep -q -- '--data DIR' ||
        fail "unpacked merchant-sim --help does not run"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "packages $version: mall-pos and merchant-sim pass"
