#!/usr/bin/env bash
# Wall time of the whole suite at the default thread count, against its floor:
# the 3-second limit of the live-start case, which is expected to run into it.
# The target: the median of the runs at most 1.005 times the floor. Exits 0
# when it is met, 1 when it is missed (or a run failed), 2 on wrong use.
#   bench/suite_wall_time.sh [SUITE_BINARY] [RUNS]   (defaults: build/tests/file_drop_integration, 15)
set -euo pipefail

suite=${1:-build/tests/file_drop_integration}
runs=${2:-15}
floor_ms=3000
# Per mille, so that the shell compares whole numbers.
target_per_mille=1005

[[ -x $suite ]] || { echo "error: no suite binary at $suite (build it first)" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "error: RUNS must be a positive number" >&2; exit 2; }

# Times come from bash's own clock ($EPOCHREALTIME, microseconds): reading
# them through date(1) would count the start of a date process (5-10 ms
# here) into every run.

times=()
for ((i = 1; i <= runs; i++)); do
  start=$EPOCHREALTIME
  if ! "$suite" -q >/dev/null 2>&1; then
    echo "error: run $i of the suite failed; timing a failing suite is meaningless" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  times+=($(((${end/[.,]/} - ${start/[.,]/}) / 1000)))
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
echo "median / floor ($floor_ms ms): $(ratio "$median")  (target <= 1.005)"
if ((median * 1000 > floor_ms * target_per_mille)); then
  echo "missed: the median is over 1.005 times the floor" >&2
  exit 1
fi
echo "met"
