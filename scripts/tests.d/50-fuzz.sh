#!/usr/bin/env bash
# The fuzz targets (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# clang-14): each runs its seed corpus, then fuzzes for a short bounded time,
# about a minute for all of them together. The long campaign is
# fuzz/campaign.sh, run by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test-builds.sh
budget=${CORVANE_FUZZ_SECONDS:-60}
build_tree fuzz corvane_fuzzers

# The seeds in the repo are what the seed writer writes.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
build-fuzz/fuzz/fuzz_seed_corpus "$seeds" >/dev/null
diff -r "$seeds" fuzz/corpus

targets=()
for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
seconds=$((budget / ${#targets[@]}))
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
for target in "${targets[@]}"; do
  work="$seeds/run-$target"
  mkdir -p "$work"
  echo "--- $target: its corpus, then $seconds s"
  if ! build-fuzz/fuzz/"$target" -runs=0 "fuzz/corpus/$target" >"$work.corpus.log" 2>&1; then
    tail -n 80 "$work.corpus.log"
    echo "$target fails on its seed corpus"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$work.corpus.log"
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
      "$work" "fuzz/corpus/$target" >"$work.log" 2>&1; then
    tail -n 80 "$work.log"
    echo "$target found a fault; the input is in the log above (artifact_prefix $work/)"
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work.log"
done
