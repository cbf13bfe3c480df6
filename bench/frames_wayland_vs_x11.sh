#!/usr/bin/env bash
# CPU use of the helper streaming the same changing 1280 × 720 window (computer-frames mode,
# 15 frames/s) on a private headless sway through screen copy (the window shown through XWayland)
# and on a private Xvfb through the X11 capture; and a changing 1280 × 720 cast at 15 frames/s
# through the screen-cast portal (the real frontend on a private session bus, PipeWire, and the
# test stand-in backend, whose GStreamer source is not counted). Usage:
# bench/frames_wayland_vs_x11.sh [build-dir] [seconds]
set -euo pipefail

build=${1:-build/release}
seconds=${2:-10}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
find_helper "$build"
window_program=$build/tests/e2e/pattern_window
bench_setup wayland sway swaymsg Xvfb python3 dbus-daemon pipewire wireplumber dbus-send

# The portal's services run in sessions of their own, ended with what they started.
portal_groups=()
end_portal() {
  local group
  for group in "${portal_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  bench_cleanup
}
trap end_portal EXIT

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

# The screen-cast portal on a private session bus, with PipeWire and the stand-in backend.
mkdir -p "$work/portal/portals" "$work/portal/run" "$work/portal/Mirelt.app/Contents"
chmod 700 "$work/portal/run"
printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.probe\nInterfaces=org.freedesktop.impl.portal.ScreenCast\nUseIn=probe\n' \
  >"$work/portal/portals/probe.portal"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n<key>CFBundleIdentifier</key>\n<string>app.mirelt.bench</string>\n</dict>\n</plist>\n' \
  >"$work/portal/Mirelt.app/Contents/Info.plist"
portal_env=(XDG_RUNTIME_DIR="$work/portal/run" XDG_DATA_HOME="$work/portal/data")
setsid env "${portal_env[@]}" dbus-daemon --session --nofork --print-address=1 \
  --address="unix:path=$work/portal/bus" >"$work/portal/bus-address" 2>"$work/portal/bus.log" &
portal_groups+=($!)
for _ in $(seq 50); do [[ -s $work/portal/bus-address ]] && break; sleep 0.1; done
portal_env+=(DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/portal/bus-address")")
setsid env "${portal_env[@]}" pipewire >"$work/portal/pipewire.log" 2>&1 &
portal_groups+=($!)
sleep 0.5
setsid env "${portal_env[@]}" wireplumber >"$work/portal/wireplumber.log" 2>&1 &
portal_groups+=($!)
setsid env "${portal_env[@]}" PROBE_PORTAL_SIZE=1280x720 \
  /usr/bin/python3 "$here/../tests/e2e/fake_portal_backend.py" >"$work/portal/backend.log" 2>&1 &
portal_groups+=($!)
sleep 1
setsid env "${portal_env[@]}" XDG_CURRENT_DESKTOP=probe XDG_DESKTOP_PORTAL_DIR="$work/portal/portals" \
  /usr/libexec/xdg-desktop-portal -r >"$work/portal/frontend.log" 2>&1 &
portal_groups+=($!)
for _ in $(seq 50); do
  env "${portal_env[@]}" dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.ScreenCast string:version >/dev/null 2>&1 && break
  sleep 0.1
done
bus_address=$(head -n 1 "$work/portal/bus-address")
XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=wayland-1 SWAYSOCK=$sway_socket DBUS_SESSION_BUS_ADDRESS=$bus_address \
  XDG_STATE_HOME=$work/portal/state XDG_DATA_HOME=$work/portal/data MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal \
  "$helper" --request-permissions --permission screenRecording --app-path "$work/portal/Mirelt.app" >/dev/null
echo -n "wayland (screen-cast portal): "
XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=wayland-1 SWAYSOCK=$sway_socket DBUS_SESSION_BUS_ADDRESS=$bus_address \
  XDG_STATE_HOME=$work/portal/state XDG_DATA_HOME=$work/portal/data MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal \
  measure "$view"

start_x_server Xvfb -screen 0 1280x720x24 +extension Composite
export DISPLAY=$display
"$window_program" --title bench --size 1280x720 --animate 20 >"$work/x11-window" &
pids+=($!)
wait_for_output "$work/x11-window"
echo -n "x11 (Xvfb, Composite):      "
WAYLAND_DISPLAY= measure "$(($(head -n 1 "$work/x11-window")))"
