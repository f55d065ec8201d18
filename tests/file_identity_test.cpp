/*
 * Checks may_be_one_file on pairs of hand-built identities, from plain equal numbers to one file
 * seen through an overlay and through its layer. Each row runs through one loop that compares the
 * answer with the row's verdict, and no real file is opened.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace xmsg::testing {
namespace {

// Device numbers that differ from one another. An overlay's identity is also marked by true in its
// third field, as in the rows with kOverlay and kOverlay + 1.
constexpr std::uint64_t kOverlay = 45;
constexpr std::uint64_t kLayer = 44;
constexpr std::uint64_t kOther = 2049;
constexpr std::uint64_t kPipes = 14;
constexpr std::uint32_t kFile = 0100000;
constexpr std::uint32_t kPipe = 0010000;
// How the overlay's xino option shows a file of its first lower layer.
constexpr std::uint64_t kFirstLowerLayer = std::uint64_t{1} << 63;

struct IdentityCase {
  const char* name;
  FileIdentity a;
  FileIdentity b;
  bool one_file;
};

TEST(FileIdentity, OneFileThroughAnOverlayAndItsLayerIsOneFile) {
  // Braces give device, inode, overlay mark, copied-up mark and file type; fields left off keep
  // their defaults. A marked copy matches an overlay's file even at inode 30 against 12. Two
  // overlays that both show 12 also match, so true means possible, not proven.
  const IdentityCase cases[] = {
      {"one device, one inode", {kOther, 12}, {kOther, 12}, true},
      {"one device, two inodes", {kOther, 12}, {kOther, 13}, false},
      {"one overlay, two inodes", {kOverlay, 12, true}, {kOverlay, 13, true}, false},
      {"two devices, no overlay", {kOther, 12}, {kLayer, 12}, false},
      {"the overlay and its layer", {kOverlay, 12, true}, {kLayer, 12}, true},
      {"the layer and the overlay", {kLayer, 12}, {kOverlay, 12, true}, true},
      {"the overlay and its layer, two inodes", {kOverlay, 12, true}, {kLayer, 13}, false},
      {"a lower layer's file under xino",
       {kOverlay, kFirstLowerLayer | 12, true},
       {kLayer, 12},
       true},
      {"another file under xino", {kOverlay, kFirstLowerLayer | 12, true}, {kLayer, 13}, false},
      {"two overlays of one layer", {kOverlay, 12, true}, {kOverlay + 1, 12, true}, true},
      {"a lower file copied up, and the copy",
       {kOverlay, 12, true},
       {kLayer, 30, false, true},
       true},
      {"the copy, and a lower file copied up",
       {kLayer, 30, false, true},
       {kOverlay, 12, true},
       true},
      {"a copy and another file, no overlay", {kLayer, 30, false, true}, {kOther, 12}, false},
      {"a copy and another file on its device", {kLayer, 30, false, true}, {kLayer, 12}, false},
      {"a pipe with the number of a file through an overlay",
       {kOverlay, 12, true, false, kFile},
       {kPipes, 12, false, false, kPipe},
       false},
      {"a pipe, and a file through an overlay with a copy's mark",
       {kPipes, 40, false, true, kPipe},
       {kOverlay, 12, true, false, kFile},
       false},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(may_be_one_file(c.a, c.b), c.one_file);
  }
}

}  // namespace
}  // namespace xmsg::testing
