#!/bin/sh
# Runs an AT-SPI client script against the real program in a private desktop: its own X server
# (Xvfb) here, its own session bus and accessibility bus started by the client; all stopped
# when the client ends.
#   run_atspi.sh PROGRAM_DIR WORK_DIR CLIENT.py
set -eu
program_dir=$1 work=$2 client=$3
rm -rf "$work"
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 100); do grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break; sleep 0.1; done
display=$(cat "$work/display")
# The server takes connections once its socket is there.
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
if ! kill -0 $xvfb 2>/dev/null; then
    echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$display"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
# The client starts the session bus itself and reaps every process it leads to.
/usr/bin/python3 "$client" "$program_dir" "$work"
