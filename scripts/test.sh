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
# Each stage runs in two parts (scripts/test-builds.sh, builds_done): its
# builds, then its run. The builds go one stage after another in the order of
# scripts/tests.d (a build takes every core; the stages share their build
# trees, so a tree is built once). A stage's run starts once its build is
# done: one run beside the builds while they last, CORVANE_TEST_LANES runs (2
# by default) once they are over, in the same order. Most runs wait more than
# they compute (Wine starting, FUSE round trips, the tool's processes one after
# the other), so they fit beside a build. Each run's output is kept and shown
# whole when it ends; a stage whose script says "# runs alone" runs with
# nothing else going.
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

# One loop starts the parts and collects them as they end: one build at a time,
# in order; a stage's run once its build is done, in order, one beside the
# builds while they last and $lanes once they are over; a stage that runs alone
# only when nothing else, build or run, is going.
run_start=$SECONDS
declare -A build_seconds=() run_seconds=()
declare -A children=() # pid -> "build STAGE" or "run STAGE"
declare -A started=()  # "build STAGE" or "run STAGE" -> SECONDS at its start
build_queue=("${selected[@]}")
run_queue=()
building=0 runs=0 alone=0
builds_end=$run_start

start_part() { # PART STAGE
  local part=$1 stage=$2
  echo "=== started: $part ${stage##*/}"
  started["$part $stage"]=$SECONDS
  if [ "$part" = build ]; then
    stage_part build "$stage" &
    building=1
  else
    stage_part run "$stage" "$logs/$(stage_name "$stage").run.log" &
    runs=$((runs + 1))
    runs_alone "$stage" && alone=1
  fi
  children[$!]="$part $stage"
}

finish_one() {
  local pid part stage seconds
  wait -n -p pid "${!children[@]}" || true
  read -r part stage <<<"${children[$pid]}"
  unset "children[$pid]"
  seconds=$((SECONDS - ${started["$part $stage"]}))
  if [ "$part" = build ]; then
    building=0
    build_seconds[$stage]=$seconds
    echo "=== built: ${stage##*/} ($seconds s, processor $(cat "$logs/$(stage_name "$stage").build.cpu") s)"
    if [ "$(cat "$logs/$(stage_name "$stage").build.status")" -eq 0 ]; then
      run_queue+=("$stage")
    else # not run: what it would run is not built
      echo 0 >"$logs/$(stage_name "$stage").run.status"
      echo 0 >"$logs/$(stage_name "$stage").run.cpu"
      run_seconds[$stage]=0
    fi
    [ "${#build_queue[@]}" -gt 0 ] || builds_end=$SECONDS
  else
    runs=$((runs - 1))
    runs_alone "$stage" && alone=0
    run_seconds[$stage]=$seconds
    echo "=== run: ${stage##*/} ($seconds s, processor $(cat "$logs/$(stage_name "$stage").run.cpu") s)"
    cat "$logs/$(stage_name "$stage").run.log"
  fi
}

while [ "${#build_queue[@]}" -gt 0 ] || [ "${#run_queue[@]}" -gt 0 ] || [ "${#children[@]}" -gt 0 ]; do
  if [ "$building" -eq 0 ] && [ "${#build_queue[@]}" -gt 0 ] && [ "$alone" -eq 0 ]; then
    start_part build "${build_queue[0]}"
    build_queue=("${build_queue[@]:1}")
    continue
  fi
  allowed=$lanes
  if [ "$building" -eq 1 ] || [ "${#build_queue[@]}" -gt 0 ]; then
    allowed=$((lanes > 1 ? lanes - 1 : 1))
  fi
  if [ "${#run_queue[@]}" -gt 0 ] && [ "$runs" -lt "$allowed" ] && [ "$alone" -eq 0 ]; then
    next=${run_queue[0]}
    if ! runs_alone "$next" || { [ "${#children[@]}" -eq 0 ] && [ "${#build_queue[@]}" -eq 0 ]; }; then
      start_part run "$next"
      run_queue=("${run_queue[@]:1}")
      continue
    fi
  fi
  finish_one
done

failed=0
total_cpu=0
echo
echo "stage                      result             build      run   processor"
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
  printf '%-26s %-16s %6d s %6d s %9d s\n' "${stage##*/}" "$result" "${build_seconds[$stage]}" \
    "${run_seconds[$stage]}" "$cpu"
done
printf '%-26s %-16s %6d s %6d s %9d s\n' "total ($lanes lanes)" "$([ "$failed" -eq 0 ] && echo passed || echo FAILED)" \
  "$((builds_end - run_start))" "$((SECONDS - builds_end))" "$total_cpu"
echo "(the whole run: $((SECONDS - run_start)) s; the builds ended $((builds_end - run_start)) s into it)"
exit "$failed"
