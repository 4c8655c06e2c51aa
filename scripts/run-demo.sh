#!/usr/bin/env bash
# Command 1: install what is needed, build, start the bundled merchant simulator
# on loopback and open the terminal against it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target mall-pos merchant-sim

bin=build/dev
port=8787
data="${MALLPOS_SIM_DATA:-$HOME/.local/share/merchant-sim}"

"$bin/sim/merchant-sim" --port "$port" --data "$data" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "merchant-sim did not start" >&2; exit 1; }
    sleep 0.1
done

cat <<MSG

  Merchant simulator: http://127.0.0.1:$port  (data in $data)
  Demo sign-in:   account  admin     password  ${MALLPOS_SIM_ADMIN_PASSWORD:-admin123}   (all permissions)
                  account  cashier   password  ${MALLPOS_SIM_CASHIER_PASSWORD:-cashier123}  (cashier role)

MSG

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$bin/src/mall-pos"
else
    echo "No display found: running the terminal on a virtual display (Xvfb)."
    echo "Its window is captured to $bin/demo-screenshot.png every 5 seconds."
    xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
        "$0/src/mall-pos" & app=$!
        while kill -0 $app 2>/dev/null; do
            sleep 5; import -window root "$0/demo-screenshot.png" 2>/dev/null || true
        done' "$bin"
fi
