#!/bin/bash
# What bloom costs a frame of the two-room sample map in the client under Xvfb
# with software GL at 640x480: the client plays the map for a fixed number of
# frames with "com_speeds 1", once with bloom on and once with "r_bloom 0",
# twice each in turn so that a machine getting busier or quieter does not
# tilt one side; the figures are the mean whole-frame time ("all") and the
# back end's time ("bk") of the last frames of each run, and the ratio is
# bloom on / bloom off of the same run.
#
#   bench/renderer/sample_bloom_frame_time.sh [build folder [frames]]
#
# Build the programs and the sample maps first (cmake --build <build>).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
frames=${2:-150}
client="$build/tarnwick"
[ -x "$client" ] || { echo "no client at $client" >&2; exit 1; }
[ -f "$build/base/maps/sample.proc" ] || { echo "the sample map is not compiled in $build" >&2; exit 1; }

. "$(dirname "$0")/../xvfb.sh"

# run <label> <r_bloom>: leaves the mean "all" and "bk" milliseconds of the
# last frames in $all and $bk
run() {
  local label=$1 bloom=$2
  mkdir -p "$work/$label"
  local out
  out=$(cd "$work/$label" && DISPLAY=":$display" LIBGL_ALWAYS_SOFTWARE=1 timeout 300 "$client" \
    +set fs_basepath "$build" +set fs_savepath "$work/$label/save" +set fs_validateOfficialPaks 0 \
    +set net_master0 "" +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 \
    +set com_wipeSeconds 0 +set r_bloom "$bloom" +map sample +set com_speeds 1 +wait "$frames" +quit \
    < /dev/null 2>&1)
  local means
  # the first frames after the load settle; the rest are timed
  means=$(printf '%s\n' "$out" | sed -n 's/^frame:[0-9]* all: *\([0-9]*\) gfr: *[0-9]* rf: *[0-9]* bk: *\([0-9]*\).*/\1 \2/p' |
    tail -n "$((frames * 2 / 3))" | awk '{ a += $1; b += $2; n++ } END { if (n) printf "%.1f %.1f %d", a / n, b / n, n }')
  if [ -z "$means" ]; then
    printf '%s\n' "$out" | tail -n 20 >&2
    echo "$label: no frame times printed" >&2
    exit 1
  fi
  read -r all bk count <<< "$means"
  echo "$label: all $all ms, back end $bk ms per frame ($count frames)"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for round in 1 2; do
  run "bloom_on_$round" 1
  on_all=$all on_bk=$bk
  run "bloom_off_$round" 0
  echo "round $round bloom on / off: frame $(ratio "$on_all" "$all"), back end $(ratio "$on_bk" "$bk")"
done
