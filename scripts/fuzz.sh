#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each for SECONDS
# (default 600), one after another, from its kept corpus in
# fuzz/corpus/<target>. New inputs go to build-fuzz/fuzz/new-inputs/<target>;
# an input that breaks a property is copied to fuzz/crashes/<target>/, to be
# kept with its fix.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# CTest runs each target through the internal form
#   scripts/fuzz.sh --run BINARY CORPUS NEW_INPUTS ARTIFACTS SECONDS [LIBFUZZER FLAGS...]
# where FUZZ_SECONDS in the environment overrides SECONDS.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ ${1:-} == --run ]]; then
  binary=$2 corpus=$3 new_inputs=$4 artifacts=$5 seconds=${FUZZ_SECONDS:-$6}
  shift 6
  mkdir -p "$new_inputs" "$artifacts"
  # New inputs go to the first directory: the kept corpus is only read.
  exec "$binary" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" "$new_inputs" "$corpus"
fi

seconds=${1:-600}
shift || true
if ! command -v clang++-16 >/dev/null; then
  echo "fuzz: skipped: clang++-16 is not installed (apt-get install clang-16 libclang-rt-16-dev)"
  exit 0
fi
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  mapfile -t targets < <(cd fuzz && ls -- *_fuzzer.cpp | sed 's/\.cpp$//')
fi
status=0
for target in "${targets[@]}"; do
  log=build-fuzz/fuzz/$target.log
  echo "fuzz: $target for $seconds s (log: $log)"
  if ! FUZZ_SECONDS=$seconds ctest --test-dir build-fuzz -L '^fuzz$' -R "^fuzz\.$target\$" \
         --timeout $((seconds + 120)) -V >"$log" 2>&1; then
    status=1
    mkdir -p "fuzz/crashes/$target"
    cp -- build-fuzz/fuzz/artifacts/"$target"/* "fuzz/crashes/$target/" 2>/dev/null || true
    echo "fuzz: $target broke a property; its input is kept in fuzz/crashes/$target"
  fi
  grep -oE "stat::(number_of_executed_units|new_units_added): *[0-9]+" "$log" || true
done
exit $status
