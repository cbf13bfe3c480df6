#!/usr/bin/env bash
# CPU use of the helper streaming the same changing 1280 × 720 window (computer-frames mode,
# 15 frames/s) on a private headless sway through screen copy (the window shown through XWayland)
# and on a private Xvfb through the X11 capture. Usage:
# bench/frames_wayland_vs_x11.sh [build-dir] [seconds]
set -euo pipefail

build=${1:-build/release}
seconds=${2:-10}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
find_helper "$build"
window_program=$build/tests/e2e/pattern_window
bench_setup wayland sway swaymsg Xvfb python3

# Streams window $1 and prints "<frames/s> <helper CPU %>" from the arrival of frame 10 to that
# of frame 10 + 15 × $seconds; the environment names the session.
measure() {
  local socket_path=$work/frames-$RANDOM.sock host_fd
  coproc HOST { python3 "$here/frame_host.py" socket "$socket_path" 10 $((15 * seconds)); }
  # The coprocess's descriptors go when it ends: its last line is read through a copy.
  exec {host_fd}<&"${HOST[0]}"
  read -r _ <&"$host_fd"
  "$helper" --computer-frames --window-id "$1" --out "$socket_path" >"$work/helper.out" &
  local helper_pid=$! start wall
  read -t 30 -r _ <&"$host_fd" || { echo "no frames"; kill "$helper_pid"; return; }
  start=$(cpu_seconds "$helper_pid") wall=$EPOCHREALTIME
  read -t $((seconds + 30)) -r _ <&"$host_fd" || { echo "too few frames"; kill "$helper_pid"; return; }
  local used
  used=$(awk -v a="$start" -v b="$(cpu_seconds "$helper_pid")" 'BEGIN { print b - a }')
  wall=$(awk -v a="$wall" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  kill -TERM "$helper_pid"
  wait "$helper_pid" || true
  local frames bytes rate
  read -r frames bytes rate <&"$host_fd"
  exec {host_fd}<&-
  awk -v r="$rate" -v u="$used" -v w="$wall" 'BEGIN { printf "%s frames/s, helper CPU %.1f %% of one core\n", r, 100 * u / w }'
}

# A private headless sway; sway refuses root, so as root it runs as an unprivileged user.
as_user=()
sway_prefix=()
if [[ $(id -u) -eq 0 ]]; then
  id glimpse-wayland >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin glimpse-wayland
  as_user=(setpriv "--reuid=$(id -u glimpse-wayland)" "--regid=$(id -g glimpse-wayland)"
           --clear-groups --)
  chmod 755 "$work"
  # Killed X servers leave socket files that an unprivileged XWayland cannot replace: sway gets a
  # private socket folder, and X clients reach XWayland through its abstract socket.
  sway_prefix=(unshare --mount --propagation private sh -c
               'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$0" "$@"')
fi
mkdir -m 700 "$work/run"
[[ ${#as_user[@]} -eq 0 ]] || chown glimpse-wayland "$work/run"
cat >"$work/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x720 position 0,0
default_border none
exec echo "\$DISPLAY" > $work/run/x-display
CONF
chmod 644 "$work/sway.conf"
"${sway_prefix[@]}" "${as_user[@]}" env -u WAYLAND_DISPLAY -u DISPLAY HOME="$work/run" XDG_RUNTIME_DIR="$work/run" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/sway.conf" \
  >"$work/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $work/run/x-display ]] && ls "$work"/run/sway-ipc.*.sock >/dev/null 2>&1 && break
  sleep 0.1
done
sway_socket=$(ls "$work"/run/sway-ipc.*.sock)
"${as_user[@]}" env XDG_RUNTIME_DIR="$work/run" DISPLAY="$(cat "$work/run/x-display")" \
  "$window_program" --title bench --size 1280x720 --animate 20 >"$work/xwayland-window" &
pids+=($!)
sleep 2
view=$(swaymsg -s "$sway_socket" -t get_tree |
  python3 -c 'import json, sys
def views(node):
    if "pid" in node: yield node["id"]
    for child in node.get("nodes", []) + node.get("floating_nodes", []): yield from views(child)
print(next(views(json.load(sys.stdin))))')
echo -n "wayland (sway screen copy): "
XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=wayland-1 SWAYSOCK=$sway_socket measure "$view"

start_x_server Xvfb -screen 0 1280x720x24 +extension Composite
export DISPLAY=$display
"$window_program" --title bench --size 1280x720 --animate 20 >"$work/x11-window" &
pids+=($!)
wait_for_output "$work/x11-window"
echo -n "x11 (Xvfb, Composite):      "
WAYLAND_DISPLAY= measure "$(($(head -n 1 "$work/x11-window")))"
