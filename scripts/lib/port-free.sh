#!/usr/bin/env bash
# port_free PORT [HOST]: succeeds when nothing accepts connections on HOST:PORT (127.0.0.1 by
# default); otherwise says who holds it, when it can tell, and fails. Sourced by run-demo.sh,
# and run on its own by the tests: `bash scripts/lib/port-free.sh PORT [HOST]`.

port_free() {
    local port=$1 host=${2:-127.0.0.1}
    # A connection that completes means a listener is there, whatever it is; a refused one
    # leaves the port to us. The subshell keeps the descriptor out of the caller.
    if ! (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; then
        return 0
    fi
    echo "Port $port on $host is already in use; the simulator cannot listen there." >&2
    if command -v ss >/dev/null 2>&1; then
        local holder
        holder=$(ss -Hltnp "sport = :$port" 2>/dev/null | sed -n 's/.*users:((\(.*\)))/\1/p' | head -n 1)
        [ -n "$holder" ] && echo "  held by: $holder" >&2
    fi
    return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    [ $# -ge 1 ] || { echo "usage: $0 PORT [HOST]" >&2; exit 2; }
    port_free "$@"
fi
