#!/usr/bin/env bash
# Command 1: install what is needed, build, start the bundled merchant simulator on loopback
# and open the terminal against it. Without a display it starts a virtual one (Xvfb) and
# prints how to look at it and drive it.
#   MALLPOS_SIM_DATA     the simulator's data folder (default ~/.local/share/merchant-sim)
#   MALLPOS_DEMO_RESET=1 seed that folder afresh (its sales are lost)
#   MALLPOS_DEMO_SCREEN  the virtual screen, WIDTHxHEIGHTxDEPTH (default 1440x900x24)
#   MALLPOS_DEMO_ASAN=1  build and run the AddressSanitizer/UBSan build (preset asan) instead
# Each run's logs stay in build/<preset>/demo-logs/<date-time>/ (the last 20 runs); when the
# terminal ends abnormally, the demo says where its log, core dump or sanitizer report is.
#   MALLPOS_DEMO_CUSTOMER_SCREEN  a second virtual screen facing the customer, WIDTHxHEIGHT
#                        (e.g. 1024x600); the customer display opens on it
# Ctrl+C stops everything it started: the terminal, the simulator, the virtual screen, its
# screenshots and the session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$SECONDS
source scripts/lib/port-free.sh

bash scripts/install-deps.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-16G}"  # as the test command: every build stays cached
jobs=$(nproc 2>/dev/null || echo 2)
preset=dev
if [ "${MALLPOS_DEMO_ASAN:-0}" = "1" ]; then
    preset=asan
fi
cmake --preset "$preset" >/dev/null
# Measured on a 2-core machine (README, "How long the two commands take").
if [ "$preset" = asan ]; then
    echo "Building mall-pos and merchant-sim ($preset): a first build with AddressSanitizer takes"
    echo "longer than the plain one's 37 min on 2 cores (not measured for these two alone)."
else
    echo "Building mall-pos and merchant-sim ($preset): a first build takes about 37 min on 2 cores"
    echo "with an empty compiler cache, about 2 min with a warm one; with nothing to build, seconds."
fi
build_started=$SECONDS
cmake --build --preset "$preset" -j "$jobs" --target mall-pos merchant-sim
build_seconds=$((SECONDS - build_started))
echo "Built in ${build_seconds} s."

bin=build/$preset
# One folder per run, so that a crash's log is still there after the next start.
logs_root="$bin/demo-logs"
run_logs="$logs_root/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run_logs"
# shellcheck disable=SC2012
ls -1d "$logs_root"/*/ 2>/dev/null | sort | head -n -20 | xargs -r rm -rf --
# The terminal's service address is fixed when it is built; the simulator must listen there.
base_url=$(sed -n 's/^MALLPOS_BASE_URL:STRING=//p' "$bin/CMakeCache.txt")
port=$(sed -n -E 's#^http://(127\.0\.0\.1|localhost):([0-9]+)/?$#\2#p' <<<"$base_url")
if [ -z "$port" ]; then
    echo "This build talks to $base_url, not to a simulator on this machine." >&2
    echo "Configure the dev preset without MALLPOS_BASE_URL (or with http://127.0.0.1:<port>)." >&2
    exit 1
fi
data="${MALLPOS_SIM_DATA:-$HOME/.local/share/merchant-sim}"
screen_size="${MALLPOS_DEMO_SCREEN:-1440x900x24}"
customer_size="${MALLPOS_DEMO_CUSTOMER_SCREEN:-}"
if [ -n "$customer_size" ] && ! [[ "$customer_size" =~ ^[0-9]{3,5}x[0-9]{3,5}$ ]]; then
    echo "MALLPOS_DEMO_CUSTOMER_SCREEN is WIDTHxHEIGHT, for example 1024x600." >&2
    exit 1
fi

if ! port_free "$port"; then
    echo "The terminal of this build expects the simulator at $base_url. Stop the program" >&2
    echo "above, or build for another port: cmake --preset dev -DMALLPOS_BASE_URL=http://127.0.0.1:<port>" >&2
    exit 1
fi

# Says how the terminal ended and where what it left is: its log, a sanitizer report, a core
# dump or the system's crash handler.
report_crash() {
    local status=$1 how pattern found
    how="with status $status"
    if [ "$status" -gt 128 ]; then
        how="on signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?'))"
    fi
    {
        echo
        echo "The terminal ended $how."
        echo "  its log:          $root/$terminal_log"
        found=0
        for report in "$run_logs"/asan-report.* "$run_logs"/ubsan-report.*; do
            [ -e "$report" ] || continue
            echo "  sanitizer report: $root/$report"
            found=1
        done
        for core in "$run_logs"/core*; do
            [ -e "$core" ] || continue
            echo "  core dump:        $root/$core   (gdb $root/$bin/src/mall-pos $root/$core)"
            found=1
        done
        if [ $found -eq 0 ] && [ "$status" -gt 128 ]; then
            pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null || true)
            if [ "$(ulimit -c)" = 0 ]; then
                echo "  no core dump: core dumps are switched off for this shell (ulimit -c 0)."
            elif [[ "$pattern" == "|"*systemd-coredump* ]]; then
                echo "  core dump:        kept by systemd: coredumpctl gdb $app_pid"
            elif [[ "$pattern" == "|"* ]]; then
                echo "  core dump:        handed to ${pattern#|} (apport keeps it in /var/crash)"
            elif [[ "$pattern" == /* ]]; then
                echo "  core dump:        where the system's core pattern puts it: $pattern"
            else
                echo "  no core dump was written in $root/$run_logs."
            fi
            if [ "$preset" != asan ]; then
                echo "  MALLPOS_DEMO_ASAN=1 bash scripts/run-demo.sh runs the sanitizer build, which"
                echo "  writes a report naming the faulty code when the same steps are repeated."
            fi
        fi
    } >&2
}

# --- everything started below is stopped on the way out --------------------------------------
pids=()
bus_pid=""
# Every process below this script, deepest first, so that no child is left to its parent.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        descendants "$child"
        echo "$child"
    done
}
cleanup() {
    trap - EXIT INT TERM
    local left
    left=$(descendants $$)
    if [ -n "$bus_pid" ]; then
        left="$left $bus_pid"
    fi
    if [ -n "${left// /}" ]; then
        # shellcheck disable=SC2086
        kill -TERM $left 2>/dev/null || true
        for _ in $(seq 1 30); do
            # shellcheck disable=SC2086
            kill -0 $left 2>/dev/null || break
            sleep 0.1
        done
        # shellcheck disable=SC2086
        kill -KILL $left 2>/dev/null || true
    fi
    if [ -n "${auth_file:-}" ]; then
        rm -f "$auth_file"
    fi
    echo "Demo stopped."
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fresh=1
if [ -e "$data/merchant-sim.db" ]; then
    fresh=0
fi
sim_args=(--port "$port" --data "$data" --test-hooks)
if [ "${MALLPOS_DEMO_RESET:-0}" = "1" ]; then
    sim_args+=(--reset)
    fresh=1
fi
sim_log="$run_logs/sim.log"
ln -sfn "demo-logs/$(basename "$run_logs")/sim.log" "$bin/demo-sim.log"
"$bin/sim/merchant-sim" "${sim_args[@]}" >"$sim_log" 2>&1 &
sim_pid=$!
# Ready when the simulator itself says it listens: whatever else answers on the port is not it.
for _ in $(seq 1 300); do
    grep -q "^merchant-sim listening on" "$sim_log" && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "merchant-sim did not start:" >&2
        cat "$sim_log" >&2
        exit 1
    fi
    sleep 0.1
done
grep -q "^merchant-sim listening on" "$sim_log" || { echo "merchant-sim did not start in 30 s" >&2; exit 1; }

# The simulator seeds its accounts once, when the data folder is new: a password variable set
# after that changes nothing. Try each password on the simulator itself rather than guess.
signs_in() {
    local body token
    body=$(printf '{"username":"%s","password":"%s"}' "$1" "$(sed 's/[\\"]/\\&/g' <<<"$2")")
    token=$(curl -s -X POST -H 'Content-Type: application/json' -d "$body" \
        "http://127.0.0.1:$port/api/merchant/v1/sessions" | sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
    [ -n "$token" ] || return 1
    curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" \
        "http://127.0.0.1:$port/api/merchant/v1/sessions/logout" || true
}
admin_password="${MALLPOS_SIM_ADMIN_PASSWORD:-admin123}"
cashier_password="${MALLPOS_SIM_CASHIER_PASSWORD:-cashier123}"
if [ $fresh -eq 1 ]; then
    passwords_note="seeded just now into $data"
else
    passwords_note="seeded at this folder's first start"
fi
stale=()
signs_in admin "$admin_password" || stale+=(admin)
signs_in cashier "$cashier_password" || stale+=(cashier)
for account in "${stale[@]}"; do
    [ "$account" = admin ] && admin_password="?" || cashier_password="?"
done
if [ ${#stale[@]} -gt 0 ]; then
    passwords_note="$passwords_note. ${stale[*]}: the password given by
                  MALLPOS_SIM_ADMIN_PASSWORD / MALLPOS_SIM_CASHIER_PASSWORD (or the default)
                  does not sign in: the folder was seeded earlier with another one, and these
                  variables apply only when a folder is seeded. MALLPOS_DEMO_RESET=1 seeds it
                  afresh (its sales are lost)"
fi

headless=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    headless=1
    # A free display number and a cookie of our own, so other X clients cannot look in.
    n=99
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    auth_file=$(mktemp /tmp/mall-pos-demo.XXXXXX.xauth)
    xauth -q -f "$auth_file" add ":$n" MIT-MAGIC-COOKIE-1 "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    screens=(-screen 0 "$screen_size")
    if [ -n "$customer_size" ]; then
        # A second X screen of the same display: Qt lists it as a second screen, and the
        # customer display goes there full screen.
        screens+=(-screen 1 "${customer_size}x24")
    fi
    Xvfb ":$n" "${screens[@]}" -auth "$auth_file" -nolisten tcp >"$run_logs/xvfb.log" 2>&1 &
    export DISPLAY=":$n" XAUTHORITY="$auth_file"
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
    done
fi
# Without a session bus, the first D-Bus client (the keychain) may launch one through
# dbus-launch that outlives the demo; start one that the demo owns and stops.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-daemon >/dev/null; then
    if bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1); then
        export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
        bus_pid=$(sed -n 2p <<<"$bus")
    fi
fi
# On the demo's own bus, the accessibility bus too (a desktop session has its own): the
# terminal then shows its widgets to screen readers and to scripts/a11y-tree.py. Its launcher
# is a child of this script and stops with it.
a11y=0
a11y_launcher=/usr/libexec/at-spi-bus-launcher
if [ -n "$bus_pid" ] && [ -x "$a11y_launcher" ]; then
    "$a11y_launcher" --launch-immediately >"$run_logs/at-spi.log" 2>&1 &
    for _ in $(seq 1 50); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
            org.a11y.Bus.GetAddress >/dev/null 2>&1 && { a11y=1; break; }
        sleep 0.1
    done
    # No desktop settings say "accessibility on" here: Qt is told directly.
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
fi
# Where the terminal keeps a sign-in without a keyring (README, "Where the terminal keeps its
# sign-in"): with one stored, it opens on the workspace instead of the sign-in page.
stored_sign_in="${XDG_DATA_HOME:-$HOME/.local/share}/tolvik/mall-pos/secure/store.bin"
restored=0
if [ -n "$bus_pid" ] && [ -s "$stored_sign_in" ]; then
    restored=1
fi

terminal_log="$run_logs/terminal.log"
ln -sfn "demo-logs/$(basename "$run_logs")/terminal.log" "$bin/demo-terminal.log"
# A crash leaves a core dump (written into the run's folder when the system's core pattern is a
# plain file name) or, in the sanitizer build, a report of its own in that folder.
ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)" 2>/dev/null || true
if [ "$preset" = asan ]; then
    # Leaks at exit are not what the demo looks for; a memory fault is.
    export ASAN_OPTIONS="detect_leaks=0:log_path=$root/$run_logs/asan-report:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="log_path=$root/$run_logs/ubsan-report:print_stacktrace=1:${UBSAN_OPTIONS:-}"
fi
(cd "$run_logs" && exec "$root/$bin/src/mall-pos") >"$terminal_log" 2>&1 &
app_pid=$!

if [ $headless -eq 1 ]; then
    # The window is there when X knows it; that is the moment the demo is usable.
    timeout --foreground 60 xdotool search --sync --onlyvisible --class mall-pos >/dev/null 2>&1 || true
    (
        while sleep 5; do
            import -window root "$bin/demo-screenshot.png" 2>/dev/null || true
            if [ -n "$customer_size" ]; then
                import -display "$DISPLAY.1" -window root "$bin/demo-customer-screenshot.png" \
                    2>/dev/null || true
            fi
        done
    ) &
fi
ready=$((SECONDS - started))
# The start-up's parts, so that a slow start says where its time went.
ready_parts="checks and configuring $((build_started - started)) s, building ${build_seconds} s, simulator and window $((ready - build_seconds - (build_started - started))) s"

cat <<MSG

  Merchant simulator  http://127.0.0.1:$port   data $data
                      its log: $sim_log; the terminal's: $terminal_log
  Build               $preset$([ "$preset" = asan ] && echo " (AddressSanitizer and UBSan: a fault stops the terminal with a report in $run_logs)")
  Demo sign-in        admin    / $admin_password   (店长, every permission)
                      cashier  / $cashier_password   (收银员小王)
                      $passwords_note
MSG
if [ $headless -eq 1 ]; then
    typed_password=$(printf '%q' "$cashier_password")
    [ "$cashier_password" = "?" ] && typed_password="'<the cashier password>'"
    cat <<MSG

  No display here: the terminal runs on a virtual screen ($screen_size), up after ${ready} s
  ($ready_parts).
    export DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY
  Sign in as the cashier (the line types into the sign-in page):
    (export DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY; xdotool search --sync --onlyvisible --name '^Brisel' windowfocus --sync %1 key ctrl+a BackSpace && xdotool type --delay 60 cashier && xdotool key Return && xdotool type --delay 60 $typed_password && xdotool key Return)
MSG
    if [ $restored -eq 1 ]; then
        cat <<MSG
    A sign-in is stored from an earlier run ($stored_sign_in): the terminal has
    probably restored it and opened on the workspace, where the line would type into the search
    field. Sign out first (the operator's menu at the top right, 退出登录), then paste the line.
MSG
    fi
    cat <<MSG
  Look at it:  import -window root shot.png   (it is also saved to $bin/demo-screenshot.png every 5 s)
MSG
    if [ $a11y -eq 1 ]; then
        cat <<MSG
  Read its accessibility tree (what a screen reader reads; --all for hidden widgets too):
    DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' /usr/bin/python3 scripts/a11y-tree.py
MSG
    fi
    if [ -n "$customer_size" ]; then
        cat <<MSG
  The customer's screen ($customer_size) is $DISPLAY.1:
    import -display $DISPLAY.1 -window root customer.png   (also saved to $bin/demo-customer-screenshot.png)
MSG
    fi
elif [ -n "$customer_size" ]; then
    cat <<MSG

  MALLPOS_DEMO_CUSTOMER_SCREEN applies only to the demo's own virtual screen (no DISPLAY set);
  on this display the customer display opens on a second monitor when one is connected.
MSG
fi
cat <<MSG

  Ctrl+C stops the terminal, the simulator$([ $headless -eq 1 ] && echo ", the virtual screen and its screenshots")$([ $a11y -eq 1 ] && echo ", the accessibility bus") together.

MSG

status=0
wait "$app_pid" || status=$?
if [ $status -ne 0 ]; then
    report_crash "$status"
fi
exit $status
