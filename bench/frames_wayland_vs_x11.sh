#!/usr/bin/env bash
# CPU use of the helper streaming the same changing 1280 × 720 window (computer-frames mode,
# 15 frames/s) on a private headless sway through screen copy (the window shown through
# XWayland), on a private Xvfb through the X11 capture, and through the screen-cast portal (the
# real frontend on a private session bus, PipeWire, and the test stand-in backend, whose
# GStreamer source is not counted).
#
# The runs are interleaved: each round runs the three paths, each first in turn, so a change of
# load on the machine falls on all of them. Each run counts the CPU (run time of all threads,
# from schedstat) of the helper and of the display server (sway, Xvfb) from the arrival of
# frame 10 to that of frame 10 + 15 × seconds at a host that reads every frame; the server's
# share is what it spent beyond showing the window alone, measured for seconds / 2 before and
# after each run (the X server scales the X11 path's frames; sway copies the screen's pixels).
# Prints every run, the per-round ratios to the X11 path, and their ranges and medians.
# Usage: bench/frames_wayland_vs_x11.sh [build-dir] [rounds] [seconds]
set -euo pipefail

build=${1:-build/release}
rounds=${2:-3}
seconds=${3:-10}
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

# CPU seconds that all threads of process $1 have run so far; 0 for "-" (no process).
cpu_time() {
  if [[ $1 == - ]]; then echo 0; else usage_of "$1" | awk '{ printf "%.9f", $1 / 1e9 }'; fi
}

# CPU seconds per second of process $1 (or "-") over seconds / 2 while nothing captures.
idle_rate() {
  local cpu0 wall0
  cpu0=$(cpu_time "$1") wall0=$EPOCHREALTIME
  sleep "$(awk -v s="$seconds" 'BEGIN { print s / 2 }')"
  awk -v a="$cpu0" -v b="$(cpu_time "$1")" -v w="$wall0" -v n="$EPOCHREALTIME" \
    'BEGIN { print (b - a) / (n - w) }'
}

# Streams window $1 in the session that the environment names, its display server being process
# $2 (or "-"), between two idle measurements of that server. Sets run_helper and run_server
# (% of one core, the server's beyond its idle rate) and run_rate (frames/s).
measure() {
  local idle_before idle_after
  idle_before=$(idle_rate "$2")
  local socket_path=$work/frames-$RANDOM.sock host_fd
  coproc HOST { python3 "$here/frame_host.py" socket "$socket_path" 10 $((15 * seconds)); }
  # The coprocess's descriptors go when it ends: its last line is read through a copy.
  exec {host_fd}<&"${HOST[0]}"
  read -r _ <&"$host_fd"
  "$helper" --computer-frames --window-id "$1" --out "$socket_path" >"$work/helper.out" &
  local helper_pid=$! cpu0 server0 wall0 cpu1 server1 wall1
  read -t 30 -r _ <&"$host_fd" || { echo "no frames" >&2; kill "$helper_pid"; exit 1; }
  cpu0=$(cpu_time "$helper_pid") server0=$(cpu_time "$2") wall0=$EPOCHREALTIME
  read -t $((seconds + 30)) -r _ <&"$host_fd" ||
    { echo "too few frames" >&2; kill "$helper_pid"; exit 1; }
  cpu1=$(cpu_time "$helper_pid") server1=$(cpu_time "$2") wall1=$EPOCHREALTIME
  kill -TERM "$helper_pid"
  wait "$helper_pid" || true
  read -r _ _ run_rate <&"$host_fd"
  exec {host_fd}<&-
  idle_after=$(idle_rate "$2")
  read -r run_helper run_server < <(awk -v c0="$cpu0" -v c1="$cpu1" -v s0="$server0" \
    -v s1="$server1" -v w0="$wall0" -v w1="$wall1" -v i0="$idle_before" -v i1="$idle_after" \
    'BEGIN { w = w1 - w0; printf "%.2f %.2f\n", 100 * (c1 - c0) / w, 100 * ((s1 - s0) / w - (i0 + i1) / 2) }')
  [[ $2 != - ]] || run_server=-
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
sway_pid=$!
pids+=("$sway_pid")
for _ in $(seq 100); do
  [[ -s $work/run/x-display ]] && ls "$work"/run/sway-ipc.*.sock >/dev/null 2>&1 && break
  sleep 0.1
done
sway_socket=$(ls "$work"/run/sway-ipc.*.sock)
# Every wrapper above replaces itself with the next program, so the process started is sway.
[[ $(cat "/proc/$sway_pid/comm") == sway ]] || { echo "sway is not process $sway_pid" >&2; exit 1; }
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

start_x_server Xvfb -screen 0 1280x720x24 +extension Composite
x11_server=$server_pid
DISPLAY=$display "$window_program" --title bench --size 1280x720 --animate 20 >"$work/x11-window" &
pids+=($!)
wait_for_output "$work/x11-window"
x11_window=$(($(head -n 1 "$work/x11-window")))

sway_run() {
  XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=wayland-1 SWAYSOCK=$sway_socket measure "$view" "$sway_pid"
}
portal_run() {
  XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=wayland-1 SWAYSOCK=$sway_socket \
    DBUS_SESSION_BUS_ADDRESS=$bus_address XDG_STATE_HOME=$work/portal/state \
    XDG_DATA_HOME=$work/portal/data MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal measure "$view" -
}
x11_run() {
  WAYLAND_DISPLAY= DISPLAY=$display measure "$x11_window" "$x11_server"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

# "lowest to highest, median" of the numbers in $@.
range_and_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s to %s, median %.2f", v[1], v[NR],
    NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

paths=(sway portal x11)
declare -A label=([sway]="sway screen copy" [portal]="screen-cast portal" [x11]="x11 (Xvfb, Composite)")
declare -A helper_cpu server_cpu
sway_ratios=() portal_ratios=() total_ratios=()
for round in $(seq 0 $((rounds - 1))); do
  echo "round $((round + 1))"
  for i in 0 1 2; do
    path=${paths[(round + i) % 3]}
    "${path}_run"
    helper_cpu[$path]=$run_helper server_cpu[$path]=$run_server
    printf '  %-22s %5.2f %% of a core + %5s %% in the display server, %s frames/s\n' \
      "${label[$path]}:" "$run_helper" "$run_server" "$run_rate"
  done
  sway_ratios+=("$(ratio "${helper_cpu[sway]}" "${helper_cpu[x11]}")")
  portal_ratios+=("$(ratio "${helper_cpu[portal]}" "${helper_cpu[x11]}")")
  total_ratios+=("$(ratio "$(plus "${helper_cpu[sway]}" "${server_cpu[sway]}")" \
    "$(plus "${helper_cpu[x11]}" "${server_cpu[x11]}")")")
  echo "  helper CPU of x11's: sway ${sway_ratios[-1]}, portal ${portal_ratios[-1]};" \
    "helper + server, sway of x11's: ${total_ratios[-1]}"
done
echo "helper CPU, sway screen copy / x11 per round: $(range_and_median "${sway_ratios[@]}")"
echo "helper CPU, screen-cast portal / x11 per round: $(range_and_median "${portal_ratios[@]}")"
echo "helper + display server, sway / x11 per round: $(range_and_median "${total_ratios[@]}")"
