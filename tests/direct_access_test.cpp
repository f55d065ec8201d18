#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "channels/data_files.h"
#include "fake_platform.h"
#include "quiet_stretch.h"
#include "run_error_matchers.h"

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
  fill_output_buffer(files, 2, 511);
  EXPECT_EQ(files.buffer_room(2).size(), 1u);
  fill_output_buffer(files, 2, 512);
  EXPECT_TRUE(files.buffer_room(2).empty());
}

TEST_F(DirectAccess, AdvancingIsAsServedReads) {
  files.counted_read(1, 1);
  const auto requests = fake.requests.size();
  files.advance_read(1, 3);
  EXPECT_EQ(files.lookup(1).read_position, 4);
  EXPECT_FALSE(files.lookup(1).at_end);
  EXPECT_BYTES(std::string(files.counted_read(1, 1)), "e");
  EXPECT_EQ(fake.requests.size(), requests);
}

// Printed bytes stored at once go in as printed one by one: a full buffer is
// written out only before a byte that does not fit.
TEST_F(DirectAccess, StoredPrintsWriteOutAFullBufferBeforeTheByteThatDoesNotFit) {
  struct Case {
    const char* name;
    std::size_t fill;   // bytes in the buffer before
    std::size_t count;  // bytes stored at once
    std::vector<std::size_t> writes;
    std::size_t fill_after;
  };
  const Case cases[] = {
      {"nothing", 100, 0, {}, 100},
      {"up to a full buffer, which waits", 100, 412, {}, 512},
      {"a byte after a full buffer", 512, 1, {512}, 1},
      {"two buffers and some", 100, 1000, {512, 512}, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    DataFiles files(fake);
    files.open("o", 2, "newmsg.dat", -1);
    std::string bytes(c.fill + c.count + 64, '?');  // ends in the slack it may read
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const auto* data = reinterpret_cast<const char8_t*>(bytes.data());
    files.store_printed(2, data, c.fill);
    const std::size_t before = fake.requests.size();
    files.store_printed(2, data + c.fill, c.count);
    std::vector<std::size_t> writes;
    for (std::size_t i = before; i < fake.requests.size(); ++i) {
      if (fake.requests[i].op == Op::Write) writes.push_back(fake.requests[i].count);
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(files.lookup(2).buffer_fill, c.fill_after);
    files.close_all();
    EXPECT_BYTES(fake.contents("newmsg.dat"), bytes.substr(0, c.fill + c.count));
  }
}

TEST_F(DirectAccess, BinaryChannelsStoreNoPrints) {
  const char8_t byte = u8'x';
  EXPECT_EQ(raised_by([&] { files.store_printed(1, &byte, 1); }), ErrorCode::BadFileMode);
}

}  // namespace
}  // namespace xmsg::testing
