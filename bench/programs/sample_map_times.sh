#!/bin/bash
# Start-up and frame times of the programs on the two-room sample map:
#   - the client under Xvfb with software GL at 640x480: from its start to the
#     first frame of the map on screen (its first screenshot written), and the
#     time per frame of its "benchmark" command;
#   - the dedicated server: from its start to the map hosted (its "msec to
#     load" line).
#
#   bench/programs/sample_map_times.sh [build folder]
#
# Build the programs and the sample maps first (cmake --build <build>).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
map=sample
for program in tarnwick tarnwickded; do
  [ -x "$build/$program" ] || { echo "no $program in $build" >&2; exit 1; }
done
[ -f "$build/base/maps/$map.proc" ] || { echo "the map $map is not compiled in $build" >&2; exit 1; }

. "$(dirname "$0")/../xvfb.sh"

now_ms() { date +%s%3N; }
common=(+set fs_basepath "$build" +set fs_savepath "$work/save" +set fs_validateOfficialPaks 0
        +set net_master0 "")

# client: start until the first screenshot of the map exists
mkdir -p "$work/client"
start=$(now_ms)
(cd "$work/client" && DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1 timeout 300 "$build/tarnwick" "${common[@]}" \
  +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set com_wipeSeconds 0 \
  +map "$map" +screenshot first.tga +benchmark +quit < /dev/null > "$work/client.log" 2>&1) &
client=$!
first=""
while kill -0 "$client" 2>/dev/null; do
  if [ -z "$first" ] && [ -n "$(find "$work" -name first.tga -size +0 2>/dev/null)" ]; then
    first=$(( $(now_ms) - start ))
  fi
  sleep 0.01
done
wait "$client" || { tail -n 20 "$work/client.log" >&2; echo "the client failed" >&2; exit 1; }
msec=$(sed -n 's/^kpix: *[0-9]* *msec: *\([0-9.]*\).*/\1/p' "$work/client.log" | head -n 1)
[ -n "$first" ] && [ -n "$msec" ] || { tail -n 20 "$work/client.log" >&2; echo "no first frame or frame time" >&2; exit 1; }
echo "client start-up to the first frame of $map: $first ms"
echo "client frame time on $map (640x480, software GL): $msec ms per frame"

# dedicated server: start until the map is hosted
start=$(now_ms)
timeout 60 "$build/tarnwickded" "${common[@]}" +spawnServer "$map" < /dev/null > "$work/server.log" 2>&1 &
server=$!
hosted=""
for _ in $(seq 6000); do
  if grep -q "msec to load $map" "$work/server.log"; then
    hosted=$(( $(now_ms) - start ))
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.01
done
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
[ -n "$hosted" ] || { tail -n 20 "$work/server.log" >&2; echo "the server did not host $map" >&2; exit 1; }
echo "dedicated server start-up to $map hosted: $hosted ms"
