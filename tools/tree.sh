# shellcheck shell=bash
# Sourced by the tools: the tree's tracked files as a package build takes
# them.
#
#   copy_tree DIR       copies the tracked files, as they are now, into DIR
#   orig_tarball DIR    writes DIR/xmsg_VERSION.orig.tar.gz, the upstream
#                       tarball of the Debian source package: the tracked
#                       files but debian/, under xmsg-VERSION/, VERSION being
#                       the upstream part of debian/changelog's version. The
#                       same files give the same bytes (names sorted, times
#                       and owners fixed, gzip without a name or a time).
#                       Prints the tarball's path.

copy_tree() {  # DIR
  mkdir -p "$1"
  git ls-files -z | tar -cf - --null -T - | (cd "$1" && tar -xf -)
}

upstream_version() {
  sed -n '1s/^[^ ]* (\(.*\)-[^-]*).*/\1/p' debian/changelog
}

orig_tarball() {  # DIR
  local version tarball
  version=$(upstream_version)
  [ -n "$version" ] || { echo "debian/changelog gives no upstream version" >&2; return 1; }
  tarball=$1/xmsg_$version.orig.tar.gz
  mkdir -p "$1"
  # The time of the changelog's last entry, as the package build takes it.
  local when
  when=$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)
  git ls-files -z | grep -zv '^debian/' |
    tar -cf - --null -T - --sort=name --mtime="$when" --owner=0 --group=0 --numeric-owner \
      --mode=go-w --transform="s,^,xmsg-$version/," |
    gzip -9n >"$tarball"
  echo "$tarball"
}
