#!/usr/bin/env bash
# The fuzz targets (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# clang-14): each runs its seed corpus, then fuzzes for a short bounded time,
# a minute of fuzzing for all of them together, side by side on the cores (half
# a minute on two). The long campaign is fuzz/campaign.sh, run by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test-builds.sh
budget=${CORVANE_FUZZ_SECONDS:-60}
build_tree fuzz corvane_fuzzers
builds_done

# The seeds in the repo are what the seed writer writes.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
build-fuzz/fuzz/fuzz_seed_corpus "$seeds" >/dev/null
diff -r "$seeds" fuzz/corpus

targets=()
for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
seconds=$((budget / ${#targets[@]}))
findings=$PWD/build-fuzz/findings
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

# One target: its corpus, then fuzzing for its seconds. Its report goes to
# $seeds/run-TARGET.report, shown once it is done.
fuzz_target() {
  local target=$1 work="$seeds/run-$1"
  mkdir -p "$work"
  echo "--- $target: its corpus, then $seconds s"
  if ! build-fuzz/fuzz/"$target" -runs=0 "fuzz/corpus/$target" >"$work.corpus.log" 2>&1; then
    tail -n 80 "$work.corpus.log"
    echo "$target fails on its seed corpus"
    return 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work.corpus.log"
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
      "$work" "fuzz/corpus/$target" >"$work.log" 2>&1; then
    tail -n 80 "$work.log"
    # The run's folder goes when the stage ends: the input that shows the
    # fault is kept in the build tree.
    mkdir -p "$findings"
    local kept=0 artifact
    for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" "$findings/$target-${artifact##*/}" && kept=$((kept + 1))
    done
    echo "$target found a fault; $kept input(s) that show it kept in $findings/ (replay: build-fuzz/fuzz/$target FILE)"
    return 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work.log"
}

# Each fuzzer is one process on one core: as many side by side as there are
# cores, every one for the same seconds as alone.
lanes=$(nproc)
failed=0
for ((first = 0; first < ${#targets[@]}; first += lanes)); do
  pids=()
  for target in "${targets[@]:first:lanes}"; do
    fuzz_target "$target" >"$seeds/run-$target.report" 2>&1 &
    pids+=("$!")
  done
  for index in "${!pids[@]}"; do
    wait "${pids[$index]}" || failed=1
    cat "$seeds/run-${targets[first + index]}.report"
  done
done
exit "$failed"
