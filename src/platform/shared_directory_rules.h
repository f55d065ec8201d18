#pragma once

#include <sys/stat.h>
#include <unistd.h>

// Who may be trusted in a directory where others may add names: the rules
// of Linux's protected_symlinks and protected_regular guards, which are off
// on some systems, kept by the walk itself.
namespace xmsg::path_walk {

inline bool is_sticky_and_writable_by(const struct stat& directory, mode_t who) {
  return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & who) != 0;
}

// Where others than the owner may plant a name that only they may take
// away: any sticky directory that others or its group may write. A link
// there leads both names, msg.dat's too: a member's link to root's secret
// would be copied into a newmsg.dat that takes the directory's group.
inline bool files_are_judged(const struct stat& directory) {
  return is_sticky_and_writable_by(directory, S_IWOTH | S_IWGRP);
}

inline bool links_are_judged(const struct stat& directory) {
  return files_are_judged(directory);
}

inline bool is_own_or_directory_owners(const struct stat& entry, const struct stat& directory) {
  return entry.st_uid == ::geteuid() || entry.st_uid == directory.st_uid;
}

inline bool is_planted(const struct stat& entry, const struct stat& directory) {
  const bool replaceable = S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode);
  return replaceable && !is_own_or_directory_owners(entry, directory);
}

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace xmsg::path_walk
