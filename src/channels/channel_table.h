#pragma once

#include <list>
#include <memory_resource>

#include "channels/channel_record.h"

namespace xmsg {

// The open channels in the order of opening. A record is made apart from the
// table and only joins it once its file is open, so a failed opening leaves
// nothing behind.
class ChannelTable {
 public:
  using Records = std::pmr::list<ChannelRecord>;

  explicit ChannelTable(std::pmr::memory_resource& memory) : records_(&memory) {}

  ChannelRecord* find(int number) {
    for (ChannelRecord& record : records_) {
      if (record.number == number) return &record;
    }
    return nullptr;
  }

  ChannelRecord* first() { return records_.empty() ? nullptr : &records_.front(); }
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }

  bool holds_path(const std::pmr::string& full_path) const {
    for (const ChannelRecord& record : records_) {
      if (record.full_path == full_path) return true;
    }
    return false;
  }

  // Throws std::bad_alloc when the memory runs out.
  Records make_record(int number, ChannelMode mode, std::uint16_t buffer_size,
                      const std::string& full_path) {
    Records pending(records_.get_allocator());
    pending.emplace_back(number, mode, buffer_size, full_path);
    return pending;
  }

  ChannelRecord& admit(Records& pending) {
    records_.splice(records_.end(), pending);
    return records_.back();
  }

  void discard(int number) {
    records_.remove_if([number](const ChannelRecord& record) { return record.number == number; });
  }

 private:
  Records records_;
};

}  // namespace xmsg
