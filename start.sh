#!/usr/bin/env bash
# Builds the server and runs it together with the WebSocket gateway that serves the page.
# The server keeps the terminal (its console menu: 0 stops it); when it stops, the gateway
# stops too, and Ctrl-C stops the server in order.
#
#   ./start.sh [--gateway [HOST:]PORT] [--build DIR] [server options: -p PORT -d -f -b]
#
# --gateway: where the gateway listens, default 8080 on every address. Only the gateway needs
# to face the browser; it reaches the server on 127.0.0.1.
# --build: the build folder (default build); the server runs there, beside template.bmp.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

gateway=8080
build=build
server_port=49152
server_args=()
while (($# > 0)); do
    case $1 in
    --gateway) gateway=${2:?--gateway needs [HOST:]PORT}; shift 2 ;;
    --gateway=*) gateway=${1#--gateway=}; shift ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -p) server_port=${2:?-p needs a port}; server_args+=(-p "$2"); shift 2 ;;
    *) server_args+=("$1"); shift ;;
    esac
done

if [[ $gateway == *:* ]]; then
    gateway_host=${gateway%:*}
    gateway_port=${gateway##*:}
else
    gateway_host=
    gateway_port=$gateway
fi
if ! command -v websockify >/dev/null; then
    echo "websockify is not installed (Debian: apt-get install websockify)" >&2
    exit 1
fi

# A build folder made by the test command is used as it is; otherwise only the server is built.
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -DBOARD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target main >/dev/null
build=$(cd "$build" && pwd)

gateway_log=$build/websockify.log
# Its own session: Ctrl-C on the terminal is for the server, and this script stops the gateway.
setsid websockify --web "$root/web" "$gateway" "127.0.0.1:$server_port" >"$gateway_log" 2>&1 &
gateway_pid=$!
server_pid=
stopping=0

# Ctrl-C or SIGTERM: stop the server in order once it runs; before that, just the gateway.
on_signal() {
    stopping=1
    if [[ -n $server_pid ]]; then
        kill -TERM "$server_pid" 2>/dev/null || true
    else
        stop_gateway
        exit 130
    fi
}
trap on_signal INT TERM HUP

stop_gateway() {
    if kill -0 "$gateway_pid" 2>/dev/null; then
        kill -TERM "$gateway_pid" 2>/dev/null || true
        wait "$gateway_pid" 2>/dev/null || true
    fi
}

# The gateway is ready once it answers as itself (another program may hold the port; then
# websockify ends at once).
probe_host=${gateway_host:-127.0.0.1}
[[ $probe_host == 0.0.0.0 ]] && probe_host=127.0.0.1
gateway_answers() {
    local reply
    reply=$({ exec 3<>"/dev/tcp/$probe_host/$gateway_port" &&
        printf 'HEAD / HTTP/1.0\r\n\r\n' >&3 && timeout 2 cat <&3; } 2>/dev/null) || true
    [[ $reply == *WebSockify* ]]
}
deadline=$((SECONDS + 15))
until gateway_answers; do
    if ! kill -0 "$gateway_pid" 2>/dev/null || ((SECONDS > deadline)); then
        echo "The gateway did not start on $gateway:" >&2
        tail -n 3 "$gateway_log" >&2
        stop_gateway
        exit 1
    fi
    sleep 0.1
done

# The server runs in the background of this script but reads the terminal: fd 3 carries the
# script's standard input past the /dev/null that background commands would get.
exec 3<&0
(cd "$build" && exec ./main "${server_args[@]}" <&3 3<&-) &
server_pid=$!
exec 3<&-


echo "Open http://${gateway_host:-localhost}:$gateway_port/ (gateway log: $gateway_log)"
[[ $gateway_host == 0.0.0.0 ]] && echo "(listening on every address; use this machine's name or address)"

# Whichever ends first ends the other. A trapped signal only interrupts the wait.
waiting=("$server_pid" "$gateway_pid")
server_status=
while [[ -z $server_status ]]; do
    ended=
    rc=0
    wait -n -p ended "${waiting[@]}" || rc=$?
    if [[ ${ended:-} == "$server_pid" ]]; then
        server_status=$rc
    elif [[ ${ended:-} == "$gateway_pid" ]]; then
        waiting=("$server_pid")
        if ((!stopping)); then
            echo "The gateway stopped (see $gateway_log); stopping the server." >&2
            on_signal
            gateway_failed=1
        fi
    fi
done
stop_gateway
if [[ -n ${gateway_failed:-} ]]; then
    exit 1
fi
exit "$server_status"
