#pragma once

#include <cstdint>

namespace xmsg {

// What tells whether two handles may name one file: the device and inode
// number that the handle's status gives, whether the handle reached the
// file through an overlay file system, whether the file may be an overlay's
// upper copy of a lower file, reached by the layer's own path, and its type
// (a regular file, a FIFO, a device, ... as the status's type bits say).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool through_overlay = false;
  bool may_be_upper_copy = false;
  std::uint32_t type = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The inode number's bits that an overlay keeps from its layer's file. With
// the overlay's xino option the top bits name the layer instead, at most 10
// of them for the most layers an overlay may have.
inline constexpr std::uint64_t kLayerInodeBits = (std::uint64_t{1} << 48) - 1;

// Whether two handles may name one file. On one device the inode number
// decides. Through an overlay a file shows the overlay's device (or one
// made up for its layer) with its layer file's inode number, while the
// layer's own path shows the layer's device: there the inode number decides
// alone. A lower file copied up keeps showing the lower file's number
// through the overlay, while its copy has a number of its own: an upper
// copy may be any file of its type through an overlay. Two distinct files
// may so look alike; they are taken as one, which refuses a run that would
// have been harmless, never the other way round. A pipe or a terminal,
// whose numbers are counted apart from any file's, never looks like one.
inline bool may_be_one_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.device == b.device) return a.inode == b.inode;
  if (!a.through_overlay && !b.through_overlay) return false;
  if (a.type != b.type) return false;
  if ((a.through_overlay && b.may_be_upper_copy) || (b.through_overlay && a.may_be_upper_copy)) {
    return true;
  }
  return (a.inode & kLayerInodeBits) == (b.inode & kLayerInodeBits);
}

}  // namespace xmsg
