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

results=()
failed=0
run_start=$SECONDS
for stage in "${selected[@]}"; do
  echo "=== ${stage##*/}"
  start=$SECONDS
  if bash "$stage"; then
    result=passed
  else
    result="FAILED (exit $?)"
    failed=1
  fi
  echo "=== ${stage##*/} $result in $((SECONDS - start)) s"
  results+=("$(printf '%-24s %-16s %6d s' "${stage##*/}" "$result" $((SECONDS - start)))")
done

echo
echo "stage                    result           time"
printf '%s\n' "${results[@]}"
printf '%-24s %-16s %6d s\n' total "$([ "$failed" -eq 0 ] && echo passed || echo FAILED)" $((SECONDS - run_start))
exit "$failed"
