#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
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
  std::string ahead() const {
    const ByteView bytes = files.read_ahead_bytes(1);
    return std::string(bytes);
  }

  FakePlatform fake;
  DataFiles files{fake};
};

TEST_F(DirectAccess, ReadAheadBytesAreThoseAReadWouldServeInFull) {
  EXPECT_BYTES(ahead(), "");  // nothing read ahead yet
  files.counted_read(1, 1);
  EXPECT_BYTES(ahead(), "bcdef");
  EXPECT_TRUE(files.read_ahead_bytes(2).empty());  // the output holds nothing to read
  files.counted_read(9, 1);                        // short: the end is known
  EXPECT_BYTES(ahead(), "");
}

// The room runs from the buffer's fill to the end of the channel's memory:
// a full buffer waits for the byte after it, which may be stored behind it.
TEST_F(DirectAccess, RoomIsTheRestOfTheChannelsMemory) {
  EXPECT_TRUE(files.buffer_room(1).empty());  // binary channels print nothing
  EXPECT_EQ(files.buffer_room(2).size(), kOutputMemory);
  fill_output_buffer(files, 2, 511);
  EXPECT_EQ(files.buffer_room(2).size(), kOutputMemory - 511);
  fill_output_buffer(files, 2, 512);
  EXPECT_EQ(files.buffer_room(2).size(), kOutputMemory - 512);
  EXPECT_TRUE(fake.requests_of(Op::Write).empty());
  // Filled to its end, the memory is written out but for its last buffer,
  // and has no room; the next byte printed writes that out too, and the
  // buffer starts at the front again.
  files.store_in_room(2, files.buffer_room(2).size());
  EXPECT_EQ(fake.requests_of(Op::Write).size(), kOutputMemory / 512 - 1);
  EXPECT_TRUE(files.buffer_room(2).empty());
  fill_output_buffer(files, 2, 513);
  EXPECT_EQ(fake.requests_of(Op::Write).size(), kOutputMemory / 512);
  EXPECT_EQ(files.buffer_room(2).size(), kOutputMemory - 1);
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

// What a channel's requests and file come to.
struct Written {
  std::vector<Request> requests;
  std::string file;
  std::optional<ErrorCode> raised;
  std::uint32_t fill = 0;
};

// Bytes packed into the room and stored at once go in as printed one by one:
// a full buffer is written out only before a byte that does not fit, and a
// failing write-out or cut leaves behind what printing each byte would have,
// at closing too.
TEST(StoreInRoom, StoresAsPrintingEachByteWould) {
  struct Case {
    const char* name;
    std::size_t fill;   // bytes in the buffer before
    std::size_t count;  // bytes stored at once
    Op failing = Op::Open;
    std::optional<Answer> answer = std::nullopt;
  };
  const Answer short_write{Outcome::granted(), 100};
  const Answer refused{Outcome::refused(Refusal::Other)};
  const Case cases[] = {
      {"nothing", 100, 0},
      {"up to a full buffer, which waits", 100, 412},
      {"a byte after a full buffer", 512, 1},
      {"two buffers and some", 100, 1000},
      {"to the end of the memory", 0, kOutputMemory},
      {"from a full buffer to the end of the memory", 512, kOutputMemory - 512},
      {"a short write among them", 100, 2000, Op::Write, short_write},
      {"a refused write among them", 100, 2000, Op::Write, refused},
      {"a refused cut", 100, 2000, Op::Cut, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.fill + c.count, '?');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const auto* data = reinterpret_cast<const char8_t*>(bytes.data());
    auto store = [&](bool in_room) {
      FakePlatform fake;
      DataFiles files(fake);
      files.open("o", 2, "newmsg.dat", -1);
      files.store_printed(2, data, std::min(c.fill, std::size_t{512}));
      if (c.fill > 512) {  // past the first buffer only as a bulk store puts it
        std::memcpy(files.buffer_room(2).data(), data + 512, c.fill - 512);
        files.store_in_room(2, c.fill - 512);
      }
      int writes = 0;
      fake.hook = [&](const Request& r) -> std::optional<Answer> {
        if (r.op == Op::Write) ++writes;
        if (r.op == c.failing && (c.failing != Op::Write || writes == 2)) return c.answer;
        return std::nullopt;
      };
      Written w;
      w.raised = raised_by([&] {
        if (in_room) {
          const std::span<char8_t> room = files.buffer_room(2);
          ASSERT_GE(room.size() + kDirectSlack, c.count);
          std::memcpy(room.data(), data + c.fill, c.count);
          // The slack past what is counted is written over as a loop may.
          std::memset(room.data() + c.count, '#', kDirectSlack);
          files.store_in_room(2, c.count);
        } else {
          files.store_printed(2, data + c.fill, c.count);
        }
      });
      if (files.any_open()) w.fill = files.lookup(2).buffer_fill;
      fake.hook = nullptr;
      raised_by([&] { files.close_all(); });
      w.requests = fake.requests;
      w.file = fake.contents("newmsg.dat");
      return w;
    };
    const Written one_by_one = store(false);
    const Written at_once = store(true);
    EXPECT_EQ(at_once.requests, one_by_one.requests);
    EXPECT_BYTES(at_once.file, one_by_one.file);
    EXPECT_EQ(at_once.raised, one_by_one.raised);
    EXPECT_EQ(at_once.fill, one_by_one.fill);
    if (!c.answer) {
      EXPECT_BYTES(at_once.file, bytes);
    }
  }
}

TEST_F(DirectAccess, BinaryChannelsStoreNoPrints) {
  const char8_t byte = u8'x';
  EXPECT_EQ(raised_by([&] { files.store_printed(1, &byte, 1); }), ErrorCode::BadFileMode);
}

}  // namespace
}  // namespace xmsg::testing
