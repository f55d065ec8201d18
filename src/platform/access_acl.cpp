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
constexpr std::uint16_t kOwningGroup = 0x04;
constexpr std::uint16_t kOther = 0x20;
constexpr std::uint16_t kRwx = 07;
// Room for many more entries than a file system keeps in one attribute.
constexpr std::size_t kMostBytes = kHeaderSize + kEntrySize * 1024;

std::uint32_t little_endian(const unsigned char* at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

std::optional<mode_t> limit_by_entries(const unsigned char* bytes, std::size_t size,
                                       mode_t permissions) {
  if (size < kHeaderSize || (size - kHeaderSize) % kEntrySize != 0) return std::nullopt;
  if (little_endian(bytes, 4) != kVersion) return std::nullopt;
  bool group_seen = false;
  bool other_seen = false;
  for (std::size_t at = kHeaderSize; at < size; at += kEntrySize) {
    const auto tag = static_cast<std::uint16_t>(little_endian(bytes + at, 2));
    const auto perm = static_cast<mode_t>(little_endian(bytes + at + 2, 2) & kRwx);
    if (tag == kOwningGroup) {
      permissions &= ~(S_IRWXG & ~(perm << 3));
      group_seen = true;
    } else if (tag == kOther) {
      permissions &= ~(S_IRWXO & ~perm);
      other_seen = true;
    }
  }
  // An ACL without them is none the kernel would keep.
  if (!group_seen || !other_seen) return std::nullopt;
  return permissions;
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
