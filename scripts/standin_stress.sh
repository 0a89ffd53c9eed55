#!/usr/bin/env bash
# Delivery stress of the stand-in vesk: 3 listeners and 3 downloaders of one
# agent at once, drops placed every way (written in place, renamed, hard
# linked, O_TMPFILE linked, copied; some by slow writers), once without and
# once with random kill -9 of the stand-ins and restarts. Reports drops lost,
# recorded partially and recorded twice, per round and in total.
# Targets: 0 lost and 0 partial in every variant; 0 twice without kills.
#   scripts/standin_stress.sh [BUILD_DIR] [DROPS] [ROUNDS]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
drops=${2:-300}
rounds=${3:-3}
stress=$build/project_tests/standin/standin_delivery_stress
vesk=$build/standin/vesk

for binary in "$stress" "$vesk"; do
  [[ -x $binary ]] || { echo "error: no $binary (build vesk and standin_delivery_stress first)" >&2; exit 2; }
done
[[ $drops =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] ||
  { echo "error: DROPS and ROUNDS must be positive numbers" >&2; exit 2; }

status=0
for variant in no-kill kill; do
  flags=()
  [[ $variant == kill ]] && flags=(--kill)
  lost=0 partial=0 twice=0 failed=0
  for ((round = 1; round <= rounds; round++)); do
    if ! report=$("$stress" "$vesk" "$drops" "${flags[@]}" --seed "$round"); then
      failed=$((failed + 1))
      status=1
    fi
    echo "$report"
    figures=$(sed -nE 's/^lost=([0-9]+) partial=([0-9]+) twice=([0-9]+) .*/\1 \2 \3/p' <<<"$report")
    [[ -n $figures ]] || { failed=$((failed + 1)); status=1; continue; }
    read -r l p t <<<"$figures"
    lost=$((lost + l)) partial=$((partial + p)) twice=$((twice + t))
  done
  echo "== $variant: $rounds rounds of $drops drops: lost=$lost partial=$partial twice=$twice failed-rounds=$failed"
done
exit $status
