#pragma once

#include <cstdint>

namespace xmsg {

// What tells whether two handles may name one file: the device and inode
// number that the handle's status gives, and whether the handle reached the
// file through an overlay file system.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool through_overlay = false;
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
// alone. Two distinct files may so look alike; they are taken as one, which
// refuses a run that would have been harmless, never the other way round.
inline bool may_be_one_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.device == b.device) return a.inode == b.inode;
  if (!a.through_overlay && !b.through_overlay) return false;
  return (a.inode & kLayerInodeBits) == (b.inode & kLayerInodeBits);
}

}  // namespace xmsg
