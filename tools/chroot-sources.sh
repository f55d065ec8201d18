# shellcheck shell=bash
# Sourced by the tools that make chroots: this machine's own apt sources for
# another Debian release.
#
#   machine_sources_for SUITE DIR   copies each of this machine's apt sources
#                                   files into DIR with its release's name
#                                   (bookworm) replaced by SUITE, and appends
#                                   their paths to the array sources
machine_sources_for() {  # SUITE DIR
  local file found=()
  if grep -qs '^deb' /etc/apt/sources.list; then found+=(/etc/apt/sources.list); fi
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && found+=("$file")
  done
  if [ ${#found[@]} -eq 0 ]; then
    echo "no apt sources on this machine to make a chroot from" >&2
    return 1
  fi
  local release
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mkdir -p "$2"
  for file in "${found[@]}"; do
    sed "s/\\b$release\\b/$1/g" "$file" >"$2/${file##*/}"
    sources+=("$2/${file##*/}")
  done
}
