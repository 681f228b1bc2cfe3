# shellcheck shell=bash
# The virtual phone's control file from a shell script (sourced by the mount
# stage and tests/mount/fs_suites.sh): a line appended to
# $CORVANE_VIRTUAL_CONTROL is answered in $CORVANE_VIRTUAL_CONTROL.log under
# the control file's size just past that line.

# Bounded waits: 20 s at most, looking every 50 ms.
wait_until() {
  for _ in $(seq 400); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# One line to the virtual phone; returns once the phone has carried it out.
control() {
  echo "$*" >>"$CORVANE_VIRTUAL_CONTROL"
  local end
  end=$(stat -c %s "$CORVANE_VIRTUAL_CONTROL")
  wait_until grep -q "^$end $*: ok" "$CORVANE_VIRTUAL_CONTROL.log"
}
