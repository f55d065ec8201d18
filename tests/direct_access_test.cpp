#include <gtest/gtest.h>

#include "bytes.h"
#include "channels/data_files.h"
#include "fake_platform.h"

namespace xmsg::testing {
namespace {

class DirectAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.put_file("msg.dat", "abcdef");
    files.open("b", 1, "msg.dat", -1);
    files.open("o", 2, "newmsg.dat", -1);
  }
  std::string held() const {
    const ByteView bytes = files.held_ahead(1);
    return std::string(bytes);
  }

  FakePlatform fake;
  DataFiles files{fake};
};

TEST_F(DirectAccess, HeldBytesAreThoseAReadWouldServeInFull) {
  EXPECT_BYTES(held(), "");  // nothing read ahead yet
  files.counted_read(1, 1);
  EXPECT_BYTES(held(), "bcdef");
  EXPECT_TRUE(files.held_ahead(2).empty());  // the output holds nothing to read
  files.counted_read(9, 1);                  // short: the end is known
  EXPECT_BYTES(held(), "");
}

// A full buffer is written out by the byte after it, so the room is all of
// what is left.
TEST_F(DirectAccess, RoomIsWhatIsLeftOfTheBuffer) {
  EXPECT_TRUE(files.buffer_room(1).empty());  // binary channels print nothing
  EXPECT_EQ(files.buffer_room(2).size(), 512u);
  files.lookup(2).buffer_fill = 511;
  EXPECT_EQ(files.buffer_room(2).size(), 1u);
  files.lookup(2).buffer_fill = 512;
  EXPECT_TRUE(files.buffer_room(2).empty());
}

TEST_F(DirectAccess, AdvancingIsAsServedReadsAndStoredPrints) {
  files.counted_read(1, 1);
  const auto requests = fake.requests.size();
  files.buffer_room(2)[0] = u8'x';
  files.advance_served(1, 3, 2, 1);
  EXPECT_EQ(files.lookup(1).read_position, 4);
  EXPECT_FALSE(files.lookup(1).at_end);
  EXPECT_EQ(files.lookup(2).buffer_fill, 1);
  EXPECT_BYTES(std::string(files.counted_read(1, 1)), "e");
  EXPECT_EQ(fake.requests.size(), requests);
  files.close_all();
  EXPECT_BYTES(fake.contents("newmsg.dat"), "x");
}

}  // namespace
}  // namespace xmsg::testing
