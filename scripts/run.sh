#!/usr/bin/env bash
# Installs what is missing, builds the viewer (release preset) and starts it. When no grid is
# named (KELTO_LOGIN_URI unset) and nothing answers at the default address, it first starts the
# local grid (kt-local-grid, two regions on this machine) and stops it when the viewer ends.
#
# KT_RUN_BUILD_DIR names a build tree that is already made (such as build/dev): nothing is
# installed or built, the viewer and the grid come from there. KT_LOCAL_GRID_PORT serves the
# local grid on another port than 9000 (the viewer is then pointed at it).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KT_RUN_BUILD_DIR:-}"
if [ -z "$build" ]; then
  bash scripts/install-deps.sh
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)"
  build=build/release
fi
build=$(cd "$build" && pwd)
if [ ! -x "$build/app/rodarezaded" ]; then
  echo "Built the libraries and benchmarks in $build; the viewer program is not part of this build yet."
  exit 0
fi

# Whether something accepts connections on 127.0.0.1:$1.
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

port="${KT_LOCAL_GRID_PORT:-9000}"
grid_pid=""
viewer_pid=""
stop_grid() {
  if [ -n "$grid_pid" ]; then
    kill -TERM "$grid_pid" 2>/dev/null || true
    wait "$grid_pid" 2>/dev/null || true
    grid_pid=""
  fi
}
# Ctrl-C or a stop request: the viewer is asked to quit, then the grid goes. The viewer runs in
# the background, where the shell has it ignore SIGINT, so it is asked with SIGTERM.
on_signal() {
  trap - INT TERM
  if [ -n "$viewer_pid" ]; then
    kill -TERM "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
  fi
  stop_grid
  exit "$1"
}

if [ -z "${KELTO_LOGIN_URI:-}" ] && ! answers "$port"; then
  # The grid's log goes beside the viewer's, in the per-user folder.
  data="${APPDATA:+$APPDATA/RodarEzaded}"
  data="${data:-${XDG_DATA_HOME:-$HOME/.local/share}/RodarEzaded}"
  mkdir -p "$data/logs"
  trap stop_grid EXIT
  trap 'on_signal 130' INT
  trap 'on_signal 143' TERM
  "$build/grid/kt-local-grid" --port "$port" >"$data/logs/local-grid.log" 2>&1 &
  grid_pid=$!
  for _ in $(seq 1 100); do
    answers "$port" && break
    kill -0 "$grid_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! answers "$port"; then
    echo "The local grid did not start; see $data/logs/local-grid.log" >&2
    exit 1
  fi
  echo "Started the local grid at http://127.0.0.1:$port/ (log: $data/logs/local-grid.log)."
fi
if [ -z "${KELTO_LOGIN_URI:-}" ] && [ "$port" != 9000 ]; then
  export KELTO_LOGIN_URI="http://127.0.0.1:$port/"
fi

# The viewer reads UI/ and Shaders/ from its working folder; the build puts both there.
cd "$build"
if [ -z "$grid_pid" ]; then
  exec ./app/rodarezaded "$@"
fi
# In the background, so a signal to this script is handled while the viewer runs.
./app/rodarezaded "$@" &
viewer_pid=$!
status=0
wait "$viewer_pid" || status=$?
viewer_pid=""
stop_grid
exit "$status"
