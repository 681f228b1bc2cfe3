#!/usr/bin/env bash
# The long fuzzing campaign, run by hand: every target for RUNS executions
# (default 2.5 million) from its seed corpus, all targets side by side.
# Findings land in build-fuzz/findings/<target>/; the corpus each target grows
# stays in build-fuzz/corpus/<target>/.
#   bash fuzz/campaign.sh [RUNS] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2500000}
shift || true
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target corvane_fuzzers
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
# Allocation stacks are left out of reports for speed; rerun a finding with the
# defaults to see them.
export ASAN_OPTIONS=malloc_context_size=0:quarantine_size_mb=16:detect_leaks=1
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
  (build-fuzz/fuzz/"$target" -runs="$runs" -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
     "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"build-fuzz/$target.campaign.log" 2>&1
   echo "$target: exit $? $(grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "build-fuzz/$target.campaign.log" | tr '\n' ' ')") &
done
wait
