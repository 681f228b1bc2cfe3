#!/usr/bin/env bash
# The test command: installs the packages the tests need that are missing
# (every group of scripts/debian-packages.txt), then runs the stages of
# scripts/tests.d in order, every one of them or those named on the command
# line, and ends with a table of the stages, their results and their times.
#
#   bash scripts/test.sh              every stage (what CI runs)
#   bash scripts/test.sh core         one stage
#   bash scripts/test.sh wine fuzz    some of them, in the order of scripts/tests.d
#
# A stage is named by its file name without the number and ".sh"
# (10-core-asan.sh: core-asan) or by any word of that name (core, asan). The
# stages share their build trees (scripts/test-builds.sh): a tree is built by
# the first stage that needs it. A stage that fails does not stop the others;
# the run then ends with exit status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(scripts/tests.d/[0-9]*.sh)
stage_name() { local file=${1##*/}; file=${file#*-}; echo "${file%.sh}"; }

usage() {
  echo "usage: bash scripts/test.sh [STAGE...]"
  echo "stages (a name, or any word of it):"
  local stage
  for stage in "${stages[@]}"; do printf '  %s\n' "$(stage_name "$stage")"; done
}

# Does the word (a stage's name, or a word of it) name this stage?
names_stage() {
  local name
  name=$(stage_name "$2")
  [ "$1" = "$name" ] || [[ "-$name-" == *"-$1-"* ]]
}

case ${1:-} in -h | --help) usage; exit 0 ;; esac
selected=()
for stage in "${stages[@]}"; do
  if [ "$#" -eq 0 ]; then selected+=("$stage"); continue; fi
  for word in "$@"; do
    if names_stage "$word" "$stage"; then selected+=("$stage"); break; fi
  done
done
for word in "$@"; do
  known=0
  for stage in "${stages[@]}"; do names_stage "$word" "$stage" && known=1; done
  [ "$known" -eq 1 ] || { echo "unknown stage: $word" >&2; usage >&2; exit 2; }
done

bash scripts/setup-debian.sh

# The processor time the stages' processes have used so far, in whole seconds
# (user + system of every finished child): with the wall time, it tells a
# stage that waits from one that computes, and what a stage would cost on an
# idle machine.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
processor_seconds_now() { # sets processor_seconds; called in this shell, not in a $(...)
  times >"$times_file"
  processor_seconds=$(awk 'function sec(t) { split(t, p, /m|s/); return p[1] * 60 + p[2] }
    NR == 2 { printf "%d\n", sec($1) + sec($2) }' "$times_file")
}

results=()
failed=0
run_start=$SECONDS
processor_seconds_now
run_processor=$processor_seconds
for stage in "${selected[@]}"; do
  echo "=== ${stage##*/}"
  start=$SECONDS
  processor_seconds_now
  cpu=$processor_seconds
  if bash "$stage"; then
    result=passed
  else
    result="FAILED (exit $?)"
    failed=1
  fi
  processor_seconds_now
  cpu=$((processor_seconds - cpu))
  echo "=== ${stage##*/} $result in $((SECONDS - start)) s (processor $cpu s)"
  results+=("$(printf '%-24s %-16s %6d s %9d s' "${stage##*/}" "$result" $((SECONDS - start)) "$cpu")")
done

echo
echo "stage                    result             time   processor"
printf '%s\n' "${results[@]}"
processor_seconds_now
printf '%-24s %-16s %6d s %9d s\n' total "$([ "$failed" -eq 0 ] && echo passed || echo FAILED)" \
  $((SECONDS - run_start)) $((processor_seconds - run_processor))
exit "$failed"
