# Sourced by the tools: makes sure what a command needs is there.
#
#   need NAME:PACKAGE ...   essentials; installed when root, otherwise named
#                           and the command stops
#   want NAME:PACKAGE ...   extras; installed when root, otherwise named on
#                           standard error; returns 1 when one is missing, so
#                           the check that wants them can say it is skipped
#
# NAME is a command on PATH, or a path (a glob) that must exist.
#
# The lists of what is needed, at the end, are for the tools that source it:
# shellcheck shell=bash disable=SC2034

_deps_present() {
  case $1 in
    /*) compgen -G "$1" >/dev/null ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

_deps_missing() {
  local item missing=()
  for item in "$@"; do
    _deps_present "${item%%:*}" || missing+=("${item#*:}")
  done
  echo "${missing[@]}"
}

# COMMAND...: runs it while no other apt of the tools runs (CI runs several
# tools at once, and apt waits for dpkg's lock but not for the lock of its
# package lists), with apt waiting for a lock that another apt holds.
with_apt_lock() {
  mkdir -p /run/lock
  local config
  config=$(mktemp)
  echo 'DPkg::Lock::Timeout "600";' >"$config"
  local status=0
  APT_CONFIG=$config DEBIAN_FRONTEND=noninteractive flock /run/lock/xmsg-tools-apt.lock "$@" ||
    status=$?
  rm -f "$config"
  return "$status"
}

deps_apt() {  # apt-get ARGS...
  with_apt_lock apt-get -o DPkg::Lock::Timeout=600 "$@"
}

_deps_install() {
  echo "installing from Debian's packages: $1" >&2
  if [ -z "${_deps_updated:-}" ]; then
    deps_apt update -qq
    _deps_updated=1
  fi
  # shellcheck disable=SC2086
  deps_apt install -y -qq $1 >/dev/null
}

# Installs what is missing when root; otherwise names it and returns 1.
# What is still missing after an install (a package that does not put its
# command on this PATH) is named too.
_deps_ensure() {
  local missing item
  missing=$(_deps_missing "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: $missing" >&2
    return 1
  fi
  _deps_install "$missing" || { echo "could not install: $missing" >&2; return 1; }
  for item in "$@"; do
    if ! _deps_present "${item%%:*}"; then
      echo "still missing after installing ${item#*:}: ${item%%:*} (PATH is $PATH)" >&2
      return 1
    fi
  done
}

need() {
  _deps_ensure "$@" || {
    echo "install these packages, or run as root to have them installed" >&2
    exit 1
  }
}

want() {
  _deps_ensure "$@"
}

# What the manual page's examples need, the one for other machines included.
EXAMPLE_EXTRAS=(parallel:parallel /usr/sbin/sshd:openssh-server ssh:openssh-client rsync:rsync
  python3:python3)

# What building the program needs.
BUILD_ESSENTIALS=(c++:g++ cmake:cmake ninja:ninja-build)
# And its tests.
TEST_ESSENTIALS=("${BUILD_ESSENTIALS[@]}" /usr/include/gtest/gtest.h:libgtest-dev setfacl:acl strace:strace)

# In CI every extra is installed as root, so a check that would be skipped
# there has failed.
skipped_check() {  # NAME WHY
  echo "== $1 skipped: it needs $2"
  if [ "${CI:-}" = true ]; then
    echo "in CI no check may be skipped" >&2
    exit 1
  fi
}
