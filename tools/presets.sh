# shellcheck shell=bash
# Sourced by the tools: configures and builds through the presets of
# CMakePresets.json, which alone say where each build goes.
#
#   configure_preset PRESET           configures it; sets preset_dir to its
#                                     build directory, as cmake reports it
#   build_preset PRESET [TARGET ...]  configures and builds it (all targets
#                                     unless some are named); sets preset_dir
#
# Their output goes to a log; when a step fails, its whole output is shown
# and the step's status returned.
source tools/logged.sh

configure_preset() {  # PRESET
  local log status=0
  log=$(mktemp)
  logged "$log" cmake --preset "$1" || status=$?
  preset_dir=$(sed -n 's/^-- Build files have been written to: //p' "$log")
  rm -f "$log"
  [ "$status" -eq 0 ] || return "$status"
  if [ ! -d "$preset_dir" ]; then
    echo "cmake named no build directory for preset $1" >&2
    return 1
  fi
}

build_preset() {  # PRESET [TARGET ...]
  local preset=$1 log status=0
  shift
  configure_preset "$preset" || return
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  log=$(mktemp)
  logged "$log" cmake --build --preset "$preset" "${targets[@]}" || status=$?
  rm -f "$log"
  return "$status"
}
