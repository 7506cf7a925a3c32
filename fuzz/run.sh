#!/usr/bin/env bash
# Runs the fuzz targets of a build.
#   run.sh replay <target binary> <Name> <seed folder>
#       executes every seed of one target once (the regression test);
#   run.sh fuzz <build folder> <seconds> [jobs]
#       fuzzes every target of the build for the given time, [jobs] at once
#       (default 4). New inputs go to <build>/fuzz/found/<Name>/, crashes to
#       <build>/fuzz/crashes/; the seeds in the repository are only read.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# The committed and the generated seed folders of one target, those that exist.
seed_dirs() {
  local name=$1 generated=$2
  [ -d "$here/corpus/$name" ] && echo "$here/corpus/$name"
  [ -d "$generated/$name" ] && echo "$generated/$name"
  return 0
}

case "${1:-}" in
  replay)
    binary=$2 name=$3 generated=$4
    mapfile -t dirs < <(seed_dirs "$name" "$generated")
    if [ "${#dirs[@]}" -eq 0 ]; then
      echo "no seeds for $name" >&2
      exit 1
    fi
    artifacts="$(mktemp -d)"
    trap 'rm -rf "$artifacts"' EXIT
    exec "$binary" -runs=0 -timeout=30 -artifact_prefix="$artifacts/" "${dirs[@]}"
    ;;
  fuzz)
    build=$2 seconds=$3 jobs=${4:-4}
    out="$build/fuzz"
    mkdir -p "$out/crashes"
    run_one() {
      local binary=$1 name
      name="$(basename "$binary")"
      name="${name#fuzz_}"
      mkdir -p "$out/found/$name"
      mapfile -t dirs < <(seed_dirs "$name" "$out/seeds")
      # Leaks are not checked after each input: the engine's pooled
      # allocators make that a heap scan per input, ten times slower. The
      # check at exit and the replay test still find them.
      if "$binary" -max_total_time="$seconds" -timeout=10 -detect_leaks=0 -print_final_stats=1 \
          -artifact_prefix="$out/crashes/$name-" "$out/found/$name" "${dirs[@]}" > "$out/$name.log" 2>&1; then
        echo "ok      $name"
      else
        echo "FAILED  $name (see $out/$name.log and $out/crashes/)"
        return 1
      fi
    }
    export -f run_one seed_dirs
    export out seconds here
    ls "$out"/fuzz_* | xargs -P "$jobs" -I{} bash -c 'run_one {}'
    ;;
  *)
    sed -n '2,8p' "$0" >&2
    exit 2
    ;;
esac
