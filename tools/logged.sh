# shellcheck shell=bash
# Sourced by the tools: a step whose output goes to a log, shown when it fails.
#
#   logged LOG COMMAND...   runs COMMAND with its output appended to LOG; when
#                           it fails, shows all that this step wrote there (not
#                           a tail, which may lose the first error) and returns
#                           its status
logged() {
  local log=$1 status=0 from
  shift
  mkdir -p "$(dirname "$log")"
  touch "$log"
  from=$(($(stat -c %s "$log") + 1))
  "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "failed with status $status: $*; its output (in $log):" >&2
    tail -c "+$from" "$log" >&2
  fi
  return "$status"
}
