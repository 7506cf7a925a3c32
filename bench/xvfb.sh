# Sourced by the benchmark scripts that run the client: starts Xvfb on a
# display number no server holds, sets $display and $xvfb_pid, and leaves
# stopping it to the caller's clean-up (kill "$xvfb_pid").
display=90
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 +extension GLX -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done
