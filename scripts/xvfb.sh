# Sourced by the test and run scripts: starts a virtual X server for window and GPU tests when
# none is given. KT_XVFB_FBDIR names the folder where Xvfb keeps the screen as an XWD file
# (Xvfb_screen0), which tests read as a screenshot. -noreset keeps the server from resetting
# when its last client leaves, so the next test's window never meets a server mid-reset.
start_xvfb() {
  if [ -n "${KT_XVFB_FBDIR:-}" ] && [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local display_num=$(( 90 + RANDOM % 400 ))
  while [ -e "/tmp/.X11-unix/X$display_num" ] || [ -e "/tmp/.X$display_num-lock" ]; do
    display_num=$((display_num + 1))
  done
  export KT_XVFB_FBDIR
  KT_XVFB_FBDIR=$(mktemp -d)
  Xvfb ":$display_num" -screen 0 1280x720x24 -fbdir "$KT_XVFB_FBDIR" -nolisten tcp -noreset >/dev/null 2>&1 &
  KT_XVFB_PID=$!
  export DISPLAY=":$display_num"
  trap 'kill "$KT_XVFB_PID" 2>/dev/null || true; rm -rf "$KT_XVFB_FBDIR"' EXIT
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display_num" ] && return 0
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}
