#!/bin/bash
# Frame time of the sample room in the client under Xvfb with software GL, at
# 640x480, with stencil shadows on and with "r_shadows 0", each against the
# bare GL comparator (tw_bare_room_frame: the room's triangles with the same
# interaction and bloom programs and nothing of the engine) run on the same
# display before and after each client run; the ratio is client / comparator.
#
#   bench/renderer/sample_room_frame_time.sh [build folder [settings...]]
#
# Settings given after the build folder apply to both runs, e.g.
# "+set r_skipGlowOverlay 1" to leave out the glow overlay's copies, which
# dominate a frame under software GL.
#
# The client loads the compiled room, then its "benchmark" command renders the
# player's view again and again for at least a second and prints the time per
# frame; the full-size figure of each run is reported. A screenshot first
# draws one frame, which gives the command the view to time. Build the programs,
# the comparator and the sample maps first (cmake --build <build> --target
# tarnwick tw_bare_room_frame sample_maps).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
shift || true
settings=("$@")
client="$build/tarnwick"
[ -x "$client" ] || { echo "no client at $client" >&2; exit 1; }
[ -f "$build/base/maps/sample_room.proc" ] || { echo "the sample room is not compiled in $build" >&2; exit 1; }
bare="$build/bench/tw_bare_room_frame"
[ -x "$bare" ] || { echo "no comparator at $bare" >&2; exit 1; }

. "$(dirname "$0")/../xvfb.sh"

# frame_time <label> <settings...>: prints "<label>: <msec> ms per frame" and
# leaves the figure in $msec
frame_time() {
  local label=$1
  shift
  mkdir -p "$work/$label"
  local out
  out=$(cd "$work/$label" && DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1 timeout 300 "$client" \
    +set fs_basepath "$build" +set fs_savepath "$work/$label/save" +set fs_validateOfficialPaks 0 \
    +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set com_wipeSeconds 0 \
    "$@" +map sample_room +screenshot first.tga +benchmark +quit < /dev/null 2>&1)
  msec=$(printf '%s\n' "$out" | sed -n 's/^kpix: *[0-9]* *msec: *\([0-9.]*\).*/\1/p' | head -n 1)
  if [ -z "$msec" ]; then
    printf '%s\n' "$out" | tail -n 20 >&2
    echo "$label: no frame time printed" >&2
    return 1
  fi
  echo "$label: $msec ms per frame"
}

# comparator <label>: runs the bare program and leaves its figure in $reference
comparator() {
  local out
  out=$(DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1 timeout 60 "$bare" "$build/base/maps/sample_room.proc" \
    "$(dirname "$0")/../../base/glprogs" 2>&1) || { printf '%s\n' "$out" >&2; exit 1; }
  reference=$(printf '%s\n' "$out" | sed -n 's/.*msec: *\([0-9.]*\).*/\1/p')
  echo "bare GL comparator: $reference ms per frame ($(printf '%s\n' "$out" | grep -o 'triangles: [0-9]*  lit: [0-9]*%'))"
}

# Each client run sits between two comparator runs, whose mean is its
# reference, so that a machine getting busier or quieter does not tilt it.
ratio() { awk -v a="$1" -v b="$2" -v c="$3" 'BEGIN { printf "%.2f", a / ((b + c) / 2) }'; }
comparator
before=$reference
frame_time shadows "${settings[@]}" +set r_shadows 1
shadows=$msec
comparator
middle=$reference
frame_time no_shadows "${settings[@]}" +set r_shadows 0
no_shadows=$msec
comparator
echo "shadows / comparator: $(ratio "$shadows" "$before" "$middle")"
echo "no_shadows / comparator: $(ratio "$no_shadows" "$middle" "$reference")"
