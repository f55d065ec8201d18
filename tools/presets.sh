# shellcheck shell=bash
# Sourced by the tools: configures and builds through the presets of
# CMakePresets.json, which alone say where each build goes.
#
#   configure_preset PRESET           configures it; sets preset_dir to its
#                                     build directory, as cmake reports it
#   build_preset PRESET [TARGET ...]  configures and builds it (all targets
#                                     unless some are named)
#
# Their output goes to a log; when a step fails, the end of the log is shown
# and the step's status returned.

_preset_step() {  # WHAT COMMAND...: runs COMMAND into a log, kept for _preset_log
  local what=$1
  shift
  _preset_log=$(mktemp)
  local status=0
  "$@" >"$_preset_log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$what failed; the end of its output:" >&2
    tail -n 40 "$_preset_log" >&2
    rm -f "$_preset_log"
  fi
  return "$status"
}

configure_preset() {  # PRESET
  _preset_step "configuring preset $1" cmake --preset "$1" || return
  preset_dir=$(sed -n 's/^-- Build files have been written to: //p' "$_preset_log")
  rm -f "$_preset_log"
  if [ ! -d "$preset_dir" ]; then
    echo "cmake named no build directory for preset $1" >&2
    return 1
  fi
}

build_preset() {  # PRESET [TARGET ...]
  local preset=$1
  shift
  configure_preset "$preset" || return
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  _preset_step "building preset $preset" cmake --build --preset "$preset" "${targets[@]}" || return
  rm -f "$_preset_log"
}
