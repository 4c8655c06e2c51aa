#!/usr/bin/env bash
# Replays a cashier's loop on the debug build, the way the heap fault of the spoken
# announcement was first seen: a bare X server (no window manager), the accessibility bus on,
# the machine's real speech engine, a fresh simulator; the terminal runs under valgrind's
# memcheck. Not part of the test command: it takes a few minutes per round under valgrind.
#   bash scripts/replay-counter-loop.sh [ROUNDS]     (default 3)
#   MALLPOS_REPLAY_WRAP   what runs the terminal (default: valgrind memcheck; empty: nothing)
# Writes everything to build/dev/replay-logs/<date-time>/: valgrind.log, terminal.log,
# sim.log, driver.log and the speech service's own log (LogLevel 5: it names every text it
# was asked to say). Build first: cmake --build --preset dev --target mall-pos merchant-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-3}
bin=$root/build/dev
source scripts/lib/port-free.sh
for tool in Xvfb xdotool dbus-daemon valgrind /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    { echo "python3-pyatspi is missing: run scripts/install-deps.sh" >&2; exit 1; }
[ -x "$bin/src/mall-pos" ] && [ -x "$bin/sim/merchant-sim" ] ||
    { echo "build mall-pos and merchant-sim in build/dev first" >&2; exit 1; }
base_url=$(sed -n 's/^MALLPOS_BASE_URL:STRING=//p' "$bin/CMakeCache.txt")
port=$(sed -n -E 's#^http://(127\.0\.0\.1|localhost):([0-9]+)/?$#\2#p' <<<"$base_url")
[ -n "$port" ] || { echo "build/dev talks to $base_url, not to a local simulator" >&2; exit 1; }
port_free "$port" || exit 1
wrap=${MALLPOS_REPLAY_WRAP-valgrind --tool=memcheck --leak-check=no --num-callers=40 --error-limit=no}

run=$bin/replay-logs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run/home/.config/speech-dispatcher" "$run/sim"
chmod 700 "$run/home"
pids=()
cleanup() {
    [ -n "${terminal:-}" ] && kill "$terminal" 2>/dev/null && sleep 15
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    pkill -u "$(id -u)" -f "speech-dispatcher.*$run" 2>/dev/null || true
}
trap cleanup EXIT

"$bin/sim/merchant-sim" --port "$port" --data "$run/sim" --test-hooks >"$run/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 150); do grep -q "^merchant-sim listening" "$run/sim.log" && break; sleep 0.2; done
n=99
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1440x900x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address DISPLAY=":$n" QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 HOME="$run/home" XDG_RUNTIME_DIR="$run/home"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$run/at-spi.log" 2>&1 &
pids+=($!)
sed -E 's/^#? *LogLevel .*/LogLevel 5/' /etc/speech-dispatcher/speechd.conf \
    >"$run/home/.config/speech-dispatcher/speechd.conf"
sleep 1
# shellcheck disable=SC2086
$wrap ${wrap:+--log-file=$run/valgrind.log} "$bin/src/mall-pos" >"$run/terminal.log" 2>&1 &
terminal=$!
echo "Replaying $rounds rounds; logs in $run"
status=0
/usr/bin/python3 scripts/lib/counter_driver.py "$rounds" 2>&1 | tee "$run/driver.log" || status=$?
kill -0 "$terminal" 2>/dev/null || { echo "the terminal ended during the replay" >&2; status=1; }
kill "$terminal" 2>/dev/null || true
wait "$terminal" 2>/dev/null || true
terminal=
echo "spoken: $(grep -a -c 'Queueing message' "$run/home/speech-dispatcher/log/speech-dispatcher.log" 2>/dev/null || echo 0) announcements"
[ -f "$run/valgrind.log" ] && grep "ERROR SUMMARY" "$run/valgrind.log"
exit $status
