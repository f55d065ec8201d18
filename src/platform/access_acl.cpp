#include "platform/access_acl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace xmsg::access_acl {
namespace {

// The kernel's layout, little-endian whatever the processor: a header of a
// 32-bit version, then entries of a 16-bit tag, 16-bit permissions and a
// 32-bit id.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;
constexpr std::uint16_t kOwner = 0x01;
constexpr std::uint16_t kNamedUser = 0x02;
constexpr std::uint16_t kOwningGroup = 0x04;
constexpr std::uint16_t kNamedGroup = 0x08;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;
constexpr std::uint16_t kRwx = 07;
// Room for many more entries than a file system keeps in one attribute.
constexpr std::size_t kMostBytes = kHeaderSize + kEntrySize * 1024;

std::uint32_t little_endian(const unsigned char* at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

std::uint16_t tag_at(const unsigned char* entry) {
  return static_cast<std::uint16_t>(little_endian(entry, 2));
}

mode_t permissions_at(const unsigned char* entry) {
  return static_cast<mode_t>(little_endian(entry + 2, 2) & kRwx);
}

// What the mask lets the entries it limits give; all where there is none.
mode_t mask_of(const unsigned char* bytes, std::size_t size) {
  for (std::size_t at = kHeaderSize; at < size; at += kEntrySize) {
    if (tag_at(bytes + at) == kMask) return permissions_at(bytes + at);
  }
  return kRwx;
}

// A copy has no ACL: a member of its group gets its group bits, anyone else
// its other bits, and who is named by the ACL may be either. So the group
// bits are no more than the owning group's entry and the other bits no more
// than `other`, and both no more than any named user's or group's entry,
// each as the mask limits it: no one the ACL gives less gains by the copy.
std::optional<mode_t> limit_by_entries(const unsigned char* bytes, std::size_t size,
                                       mode_t permissions) {
  if (size < kHeaderSize || (size - kHeaderSize) % kEntrySize != 0) return std::nullopt;
  if (little_endian(bytes, 4) != kVersion) return std::nullopt;
  const mode_t mask = mask_of(bytes, size);
  mode_t named = kRwx;
  std::optional<mode_t> group;
  std::optional<mode_t> other;
  for (std::size_t at = kHeaderSize; at < size; at += kEntrySize) {
    const std::uint16_t tag = tag_at(bytes + at);
    const mode_t perm = permissions_at(bytes + at);
    if (tag == kNamedUser || tag == kNamedGroup) {
      named &= perm & mask;
    } else if (tag == kOwningGroup) {
      group = perm & mask;
    } else if (tag == kOther) {
      other = perm;
    } else if (tag != kOwner && tag != kMask) {
      return std::nullopt;  // an entry this reading does not know
    }
  }
  // An ACL without them is none the kernel would keep.
  if (!group || !other) return std::nullopt;
  const mode_t allowed = S_IRWXU | ((named & *group) << 3) | (named & *other);
  return permissions & (allowed | ~(S_IRWXU | S_IRWXG | S_IRWXO));
}

}  // namespace

std::optional<mode_t> permissions_by_acl(int fd, mode_t permissions) {
  std::array<unsigned char, kMostBytes> bytes{};
  const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", bytes.data(), bytes.size());
  if (size < 0) {
    // No ACL beyond the bits, or a file system that keeps none: the bits tell.
    if (errno == ENODATA || errno == EOPNOTSUPP) return permissions;
    return std::nullopt;
  }
  return limit_by_entries(bytes.data(), static_cast<std::size_t>(size), permissions);
}

}  // namespace xmsg::access_acl
