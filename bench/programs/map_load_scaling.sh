#!/bin/bash
# How the dedicated server's map load time grows with the size of the map
# source: two generated maps, about 1 MB and 10 MB, of the same make (a sealed
# hall, then small lights and speakers with their key/value pairs, which the
# game module reads from the source), each compiled, then
# hosted in turn; the server's own "msec to load" figure is divided by the
# source size. A linear load gives a ratio near 1 (10 MB per MB / 1 MB per MB).
#
#   bench/programs/map_load_scaling.sh [build folder]
#
# Build the dedicated server and the game module first (cmake --build <build>
# --target tarnwickded gamex64 sample_data).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
[ -x "$build/tarnwickded" ] || { echo "no tarnwickded in $build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps="$work/save/tarnwick/maps"
mkdir -p "$maps"

# write_map <file> <bytes>: a sealed hall, then entities inside it until the
# file holds <bytes>
write_map() {
  awk -v bytes="$2" '
  function box(x0, y0, z0, x1, y1, z1,   m) {
    m = "( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\""
    printf "{\nbrushDef3\n{\n( 1 0 0 %d ) %s\n( -1 0 0 %d ) %s\n( 0 1 0 %d ) %s\n", -x1, m, x0, m, -y1, m
    printf "( 0 -1 0 %d ) %s\n( 0 0 1 %d ) %s\n( 0 0 -1 %d ) %s\n}\n}\n", y0, m, -z1, m, z0, m
  }
  BEGIN {
    print "Version 3\n{\n\"classname\" \"worldspawn\""
    box(-528, -528, -272, 528, 528, -256); box(-528, -528, 256, 528, 528, 272)
    box(-528, -528, -256, 528, -512, 256); box(-528, 512, -256, 528, 528, 256)
    box(-528, -512, -256, -512, 512, 256); box(512, -512, -256, 528, 512, 256)
    print "}\n{\n\"classname\" \"info_player_start\"\n\"name\" \"info_player_start_1\"\n\"origin\" \"0 0 -200\"\n}"
    print "{\n\"classname\" \"light\"\n\"name\" \"light_0\"\n\"origin\" \"0 0 100\"\n\"light_radius\" \"600 600 300\"\n}"
    written = 0
    for (i = 1; written < bytes; i++) {
      x = (i * 37) % 900 - 450; y = (i * 91) % 900 - 450; z = (i * 13) % 400 - 200
      if (i % 20 == 0) {
        e = sprintf("{\n\"classname\" \"light\"\n\"name\" \"light_%d\"\n\"origin\" \"%d %d %d\"\n\"light_radius\" \"32 32 32\"\n\"_color\" \"0.8 0.7 0.6\"\n\"noshadows\" \"1\"\n}", i, x, y, z)
      } else {
        e = sprintf("{\n\"classname\" \"speaker\"\n\"name\" \"speaker_%d\"\n\"origin\" \"%d %d %d\"\n\"s_shader\" \"sample_tone\"\n\"s_volume\" \"-12\"\n}", i, x, y, z)
      }
      print e
      written += length(e) + 1
    }
  }' > "$1"
}

write_map "$maps/scaling_1mb.map" 1000000
write_map "$maps/scaling_10mb.map" 10000000

# load_ms <map>: compiles the map, then prints the server's "msec to load"
load_ms() {
  local name=$1
  local log="$work/$name.log"
  (cd "$work" && timeout 900 "$build/tarnwickded" +set fs_basepath "$build" +set fs_savepath "$work/save" \
    +set fs_validateOfficialPaks 0 +set net_master0 "" +dmap "$name" +quit < /dev/null > "$work/$name.dmap.log" 2>&1) ||
    { tail -n 20 "$work/$name.dmap.log" >&2; echo "dmap failed on $name" >&2; return 1; }
  cp "$work/tarnwick/maps/$name.proc" "$work/tarnwick/maps/$name.cm" "$maps/"
  timeout 600 "$build/tarnwickded" +set fs_basepath "$build" +set fs_savepath "$work/save" \
    +set fs_validateOfficialPaks 0 +set net_master0 "" +set net_port 0 +spawnServer "$name" +quit \
    < /dev/null > "$log" 2>&1 || true
  local ms
  ms=$(sed -n "s/^ *\([0-9]*\) msec to load $name\$/\1/p" "$log" | head -n 1)
  if [ -z "$ms" ]; then
    tail -n 20 "$log" >&2
    echo "the server did not load $name" >&2
    return 1
  fi
  echo "$ms"
}

small_bytes=$(stat -c %s "$maps/scaling_1mb.map")
large_bytes=$(stat -c %s "$maps/scaling_10mb.map")
small=$(load_ms scaling_1mb)
large=$(load_ms scaling_10mb)
awk -v sb="$small_bytes" -v lb="$large_bytes" -v s="$small" -v l="$large" 'BEGIN {
  sp = s / (sb / 1e6); lp = l / (lb / 1e6)
  printf "%.1f MB map: %d ms to load, %.1f ms per MB\n", sb / 1e6, s, sp
  printf "%.1f MB map: %d ms to load, %.1f ms per MB\n", lb / 1e6, l, lp
  printf "per MB, 10 MB / 1 MB: %.2f\n", (sp > 0 ? lp / sp : 0)
}'
