#!/usr/bin/env bash
# The test command: installs the packages the tests need that are missing
# (every group of scripts/debian-packages.txt), then runs the stages of
# scripts/tests.d, every one of them or those named on the command line, and
# ends with a table of the stages, their results and their times.
#
#   bash scripts/test.sh              every stage (what CI runs)
#   bash scripts/test.sh core         one stage
#   bash scripts/test.sh wine fuzz    some of them
#
# A stage is named by its file name without the number and ".sh"
# (10-core-asan.sh: core-asan) or by any word of that name (core, asan).
#
# A run has two phases. First the builds: every selected stage's builds, one
# stage after the other in the order of scripts/tests.d (a build takes every
# core; the stages share their build trees, scripts/test-builds.sh, so a tree
# is built once). Then the runs: CORVANE_TEST_LANES stages at a time (2 by
# default), in the same order, each one's output kept and shown whole when it
# ends; a stage whose script says "# runs alone" runs with no other beside it.
# A stage that fails does not stop the others; the run then ends with exit
# status 1.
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

lanes=${CORVANE_TEST_LANES:-2}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# stage_part PART STAGE: runs one part of a stage (scripts/test-builds.sh,
# builds_done), its output to the terminal or, with a third argument, to that
# file; writes the part's processor time (user + system of everything it ran,
# in whole seconds) to $logs/NAME.PART.cpu and its exit status to .status.
stage_part() {
  local part=$1 stage=$2 out=${3:-} name status
  name=$(stage_name "$stage")
  # `times` in the stage's own shell: it counts that shell's children only.
  local timed=(env CORVANE_STAGE_PART="$part" bash -c 'bash "$0"; status=$?; times >"$1"; exit $status'
    "$stage" "$logs/$name.$part.times")
  if [ -n "$out" ]; then
    "${timed[@]}" >"$out" 2>&1 && status=0 || status=$?
  else
    "${timed[@]}" && status=0 || status=$?
  fi
  awk 'function sec(t) { split(t, p, /m|s/); return p[1] * 60 + p[2] }
    NR == 2 { printf "%d\n", sec($1) + sec($2) }' "$logs/$name.$part.times" >"$logs/$name.$part.cpu"
  echo "$status" >"$logs/$name.$part.status"
  return "$status"
}

runs_alone() { grep -q '^# runs alone' "$1"; }

run_start=$SECONDS
declare -A build_seconds=() run_seconds=()
for stage in "${selected[@]}"; do
  echo "=== build: ${stage##*/}"
  start=$SECONDS
  stage_part build "$stage" || true
  build_seconds[$stage]=$((SECONDS - start))
done
builds_end=$SECONDS

# The runs: start stages while a lane is free, in order; collect each as it ends.
declare -A running=() # pid -> stage
declare -A started=() # stage -> SECONDS at start
queue=("${selected[@]}")
alone_running=0
finish_one() {
  local pid stage
  wait -n -p pid "${!running[@]}" || true
  stage=${running[$pid]}
  unset "running[$pid]"
  run_seconds[$stage]=$((SECONDS - ${started[$stage]}))
  runs_alone "$stage" && alone_running=0
  echo "=== run: ${stage##*/} (${run_seconds[$stage]} s)"
  cat "$logs/$(stage_name "$stage").run.log"
}
while [ "${#queue[@]}" -gt 0 ] || [ "${#running[@]}" -gt 0 ]; do
  if [ "${#queue[@]}" -gt 0 ] && [ "${#running[@]}" -lt "$lanes" ] && [ "$alone_running" -eq 0 ] &&
    { ! runs_alone "${queue[0]}" || [ "${#running[@]}" -eq 0 ]; }; then
    stage=${queue[0]}
    queue=("${queue[@]:1}")
    if [ "$(cat "$logs/$(stage_name "$stage").build.status")" -ne 0 ]; then
      echo 0 >"$logs/$(stage_name "$stage").run.status" # not run: what it would run is not built
      echo 0 >"$logs/$(stage_name "$stage").run.cpu"
      run_seconds[$stage]=0
      continue
    fi
    runs_alone "$stage" && alone_running=1
    echo "=== started: ${stage##*/}"
    started[$stage]=$SECONDS
    stage_part run "$stage" "$logs/$(stage_name "$stage").run.log" &
    running[$!]=$stage
    continue
  fi
  finish_one
done

failed=0
total_cpu=0
echo
echo "stage                    result             build      run   processor"
for stage in "${selected[@]}"; do
  name=$(stage_name "$stage")
  build_status=$(cat "$logs/$name.build.status") run_status=$(cat "$logs/$name.run.status")
  if [ "$build_status" -ne 0 ]; then
    result="FAILED (build $build_status)"
  elif [ "$run_status" -ne 0 ]; then
    result="FAILED (exit $run_status)"
  else
    result=passed
  fi
  [ "$result" = passed ] || failed=1
  cpu=$(($(cat "$logs/$name.build.cpu") + $(cat "$logs/$name.run.cpu")))
  total_cpu=$((total_cpu + cpu))
  printf '%-24s %-16s %6d s %6d s %9d s\n' "${stage##*/}" "$result" "${build_seconds[$stage]}" \
    "${run_seconds[$stage]}" "$cpu"
done
printf '%-24s %-16s %6d s %6d s %9d s\n' "total ($lanes lanes)" "$([ "$failed" -eq 0 ] && echo passed || echo FAILED)" \
  $((builds_end - run_start)) $((SECONDS - builds_end)) "$total_cpu"
echo "(the whole run: $((SECONDS - run_start)) s)"
exit "$failed"
