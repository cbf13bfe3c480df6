#!/usr/bin/env bash
# Start-up of the helper from exec to exit, side by side with peers in one hyperfine run each,
# on a private Xvfb with openbox and a private PulseAudio server:
#   a refused command line        against /bin/true
#   --check-permissions           against xdotool getactivewindow
#   --list-audio-inputs           against pactl list short sources
# Usage: bench/startup.sh [build-dir] [runs]
set -euo pipefail

build=${1:-build/release}
runs=${2:-40}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
find_helper "$build"
bench_setup startup hyperfine Xvfb openbox xdotool xprop pulseaudio pactl

start_x_server Xvfb -screen 0 1600x1000x24
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
# The window manager is ready once it names its check window on the root.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

start_pulseaudio "module-null-sink sink_name=Speakers"

compare() {
  hyperfine -N -i --warmup 5 --runs "$runs" --export-json "$work/run.json" "$1" "$2" >/dev/null
  python3 - "$work/run.json" <<'PY'
import json, sys
helper, peer = json.load(open(sys.argv[1]))["results"]
print("%-45s median %6.2f ms | %-32s median %6.2f ms | ratio %.2f" % (
    helper["command"].split("/")[-1], 1e3 * helper["median"], peer["command"],
    1e3 * peer["median"], helper["median"] / peer["median"]))
PY
}

echo "$(hyperfine --version); $(xdotool version | head -n 1); $(pactl --version | head -n 1)"
compare "$helper --no-such-option" "/bin/true"
compare "$helper --check-permissions" "xdotool getactivewindow"
compare "$helper --list-audio-inputs" "pactl list short sources"
