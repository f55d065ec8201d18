#pragma once

#include <cstdint>
#include <string>

#include "channels/byte_string.h"
#include "channels/channel_table.h"
#include "platform/platform.h"

namespace xmsg {

// The numbered channels over the data files: opening, reading, writing out
// and closing. Every failure is raised as a RunError.
class DataFiles {
 public:
  explicit DataFiles(Platform& platform) : platform_(platform), table_(platform.memory()) {}
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  static constexpr int kNoRecordLength = -1;

  void open(ByteView mode, int number, const std::string& name, int record_length);

  // -1 once a counted read has come up short, else 0.
  std::int16_t at_end_test(int number);
  ByteString counted_read(int count, int number);

  // Open channel or raise 52.
  ChannelRecord& lookup(int number);

  // Cuts the file if that is still pending, then writes the buffered bytes.
  void write_out(ChannelRecord& record);

  void close_all();
  bool any_open() const { return !table_.empty(); }

 private:
  ChannelTable::Records new_record(int number, ChannelMode mode, int record_length,
                                   const std::string& full_path);
  FileHandle open_file(ChannelMode mode, const std::string& name);
  void create_file(ChannelMode mode, const std::string& name);
  void close_channel(ChannelRecord& record);
  // Closes the handle, ignoring the answer, and discards the record.
  void release(int number);
  friend class ReleaseOnExit;

  Platform& platform_;
  ChannelTable table_;
};

}  // namespace xmsg
