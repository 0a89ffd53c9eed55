#!/usr/bin/env bash
# Wall time of the whole suite at the default thread count, against its floor:
# the 3-second limit of the live-start case, which is expected to run into it.
# Exits 1 when the median run is over the target ratio.
#   bench/suite_wall_time.sh [SUITE_BINARY] [RUNS]
set -euo pipefail

suite=${1:-build/tests/file_drop_integration}
runs=${2:-15}
floor_ms=3000

[[ -x $suite ]] || { echo "error: no suite binary at $suite (build it first)" >&2; exit 2; }

times=()
for ((i = 1; i <= runs; i++)); do
  start=$(date +%s%N)
  if ! "$suite" -q >/dev/null 2>&1; then
    echo "error: run $i of the suite failed; timing a failing suite is meaningless" >&2
    exit 1
  fi
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
done

mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
median=${sorted[$((runs / 2))]}
if ((runs % 2 == 0)); then
  median=$(((sorted[runs / 2 - 1] + sorted[runs / 2]) / 2))
fi
best=${sorted[0]}
worst=${sorted[$((runs - 1))]}

ratio() { awk -v t="$1" -v f="$floor_ms" 'BEGIN { printf "%.3f", t / f }'; }
echo "runs: $runs  threads: default ($(nproc) cores)"
echo "wall ms: best $best  median $median  worst $worst"
target=1.005
echo "median / floor ($floor_ms ms): $(ratio "$median")  (target <= $target)"
# The verdict: non-zero when the median is over the target.
awk -v t="$median" -v f="$floor_ms" -v target="$target" 'BEGIN { exit !(t / f <= target) }' || {
  echo "over target" >&2
  exit 1
}
