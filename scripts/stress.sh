#!/usr/bin/env bash
# Runs the whole suite again and again with eight cases at once while every
# CPU is kept busy, and reports what a loaded machine shakes loose: outcomes
# other than every enabled case passed and every disabled one ignored with
# status 0 (or a sandbox reported as not removed), sandboxes left in the temporary
# directory, processes of a run (vesk or anything it started) still alive
# after the suite returned, and the wall time per run.
#   scripts/stress.sh [SUITE_BINARY] [RUNS]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:-$repo/build/tests/file_drop_integration}
runs=${2:-100}
# Sandboxes are made by make_sandbox_home under this prefix.
sandbox_prefix=file-drop-home-

[[ -x $suite ]] || { echo "error: no suite binary at $suite (build it first)" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "error: RUNS must be a positive number" >&2; exit 2; }

# The suite gets a temporary directory of its own, so every entry left in it
# after a run was made by that run.
work=$(mktemp -d "${TMPDIR:-/tmp}/stress.XXXXXX")
run_tmp=$work/tmp
mkdir "$run_tmp"
burners=()
keep_work=0

cleanup() {
  local pid
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${burners[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((keep_work)); then
    echo "kept for inspection: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((core = 0; core < $(nproc); core++)); do
  yes >/dev/null &
  burners+=($!)
done

# Processes whose environment holds a HOME inside one of the run's sandboxes:
# the suite gives every vesk its sandbox as HOME, and whatever vesk starts
# inherits it.
run_processes() {
  local environ pid variable
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    while IFS= read -r -d '' variable; do
      if [[ $variable == "HOME=$run_tmp/$sandbox_prefix"* ]]; then
        echo "$pid"
        break
      fi
    done 2>/dev/null <"$environ" || true
  done
}

bad_outcomes=0
left_sandboxes=0
left_entries=0
left_processes=0
times=()
# The counts a clean run reports, as the suite's own registry gives them.
listing=$("$suite" --list --format json)
enabled=$(grep -c '"ignore": false' <<<"$listing" || true)
ignored=$(grep -c '"ignore": true' <<<"$listing" || true)
expected_summary="^test result: ok\\. $enabled passed; 0 failed; $ignored ignored; "

for ((i = 1; i <= runs; i++)); do
  start=$(date +%s%N)
  status=0
  TMPDIR=$run_tmp "$suite" --test-threads 8 >"$work/out" 2>&1 || status=$?
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))

  # A sandbox the suite could not remove is reported on its standard error.
  if ((status != 0)) || ! grep -qE "$expected_summary" "$work/out" ||
    grep -q "was not removed entirely" "$work/out"; then
    ((bad_outcomes += 1))
    keep_work=1
    cp "$work/out" "$work/run-$i.out"
    echo "run $i: status $status; output kept in $work/run-$i.out"
  fi

  mapfile -t alive < <(run_processes)
  if ((${#alive[@]} > 0)); then
    ((left_processes += ${#alive[@]}))
    echo "run $i: still running after the suite returned: ${alive[*]}"
    # Ours to end: they were started by this run.
    kill -KILL "${alive[@]}" 2>/dev/null || true
  fi

  mapfile -t leftovers < <(find "$run_tmp" -mindepth 1 -maxdepth 1)
  if ((${#leftovers[@]} > 0)); then
    sandboxes=$(printf '%s\n' "${leftovers[@]}" | grep -c "/$sandbox_prefix" || true)
    ((left_sandboxes += sandboxes))
    ((left_entries += ${#leftovers[@]}))
    keep_work=1
    mkdir -p "$work/left-$i"
    mv "${leftovers[@]}" "$work/left-$i/"
    echo "run $i: left ${#leftovers[@]} entries ($sandboxes sandboxes), moved to $work/left-$i"
  fi
done

mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
median=${sorted[$((runs / 2))]}
if ((runs % 2 == 0)); then
  median=$(((sorted[runs / 2 - 1] + sorted[runs / 2]) / 2))
fi

echo "suite:                      $suite"
echo "runs:                       $runs (--test-threads 8, $(nproc) CPUs kept busy)"
echo "unexpected outcomes:        $bad_outcomes (target 0)"
echo "sandboxes left in TMPDIR:   $left_sandboxes (target 0; all entries left: $left_entries)"
echo "processes left running:     $left_processes (target 0)"
echo "wall time per run (ms):     median $median, best ${sorted[0]}, worst ${sorted[$((runs - 1))]}"

((bad_outcomes == 0 && left_sandboxes == 0 && left_entries == 0 && left_processes == 0))
