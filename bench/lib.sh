# shellcheck shell=bash
# Set-up shared by the shell benchmarks, sourced after `set -euo pipefail`. Processes in `pids`
# live until the benchmark ends, those in `round_pids` until stop_round; at exit both are stopped
# and the work folder is removed.

pids=()
round_pids=()

# Fails unless every tool named is installed, then makes the private work folder $work
# (/tmp/glimpse-$1-bench-*) and sets the clean-up at exit.
bench_setup() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup)" >&2; exit 1; }
  done
  work=$(mktemp -d "/tmp/glimpse-$name-bench-XXXXXX")
  chmod 700 "$work"
  trap bench_cleanup EXIT
}

stop_round() {
  ((${#round_pids[@]} == 0)) || kill -TERM "${round_pids[@]}" 2>/dev/null || true
  local pid
  for pid in "${round_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  round_pids=()
}

bench_cleanup() {
  stop_round
  ((${#pids[@]} == 0)) || kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Sets `helper` to the absolute path of the helper in build directory $1; fails when it is not
# built.
find_helper() {
  helper=$(cd "$1" && pwd)/MireltGlimpseHelper/mirelt-glimpse-helper
  [[ -x $helper ]] || { echo "no helper at $helper" >&2; exit 1; }
}

# Starts an X server (command line in $@, without -displayfd) and sets `display` to its display
# and `server_pid` to its process once it is up.
start_x_server() {
  "$@" -displayfd 3 -nolisten tcp -noreset 3>"$work/display" >>"$work/x-servers.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 400); do [[ -s $work/display ]] && break; sleep 0.05; done
  display=":$(head -n 1 "$work/display")"
  rm -f "$work/display"
}

# Starts a private PulseAudio server with the modules in $@ (each "name arguments") besides its
# socket in $work, makes it this benchmark's server and waits until it answers.
start_pulseaudio() {
  local module modules=()
  for module in "$@"; do modules+=(-L "$module"); done
  export XDG_RUNTIME_DIR=$work HOME=$work PULSE_RUNTIME_PATH=$work PULSE_SERVER=unix:$work/native
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --log-level=error "${modules[@]}" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" &
  pids+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
}

# Waits up to 10 s until file $1 is not empty (a test client has written its window id).
wait_for_output() {
  for _ in $(seq 100); do [[ -s $1 ]] && break; sleep 0.1; done
}

# CPU seconds (user + system) that process $1 has used so far.
cpu_seconds() {
  awk -v ticks="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / ticks }' "/proc/$1/stat"
}

# CPU nanoseconds and voluntary context switches (wake-ups) of all threads of process $1.
usage_of() {
  local cpu=0 wakeups=0 task run switches
  for task in /proc/"$1"/task/*; do
    read -r run _ <"$task/schedstat"
    switches=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status")
    cpu=$((cpu + run)) wakeups=$((wakeups + switches))
  done
  echo "$cpu $wakeups"
}
