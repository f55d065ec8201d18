#pragma once

#include <array>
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

  // Every item of the run looks two channels up: an index, not a search.
  ChannelRecord* find(int number) const {
    return number >= 0 && number < kNumbers ? by_number_[number] : nullptr;
  }

  ChannelRecord* first() { return records_.empty() ? nullptr : &records_.front(); }
  bool empty() const { return records_.empty(); }

  bool holds_path(const std::pmr::string& full_path) const {
    for (const ChannelRecord& record : records_) {
      if (record.full_path == full_path) return true;
    }
    return false;
  }

  // Throws std::bad_alloc when the memory runs out.
  Records make_record(int number, ChannelMode mode, std::uint16_t buffer_size,
                      std::string_view full_path) {
    Records pending(records_.get_allocator());
    pending.emplace_back(number, mode, buffer_size, full_path);
    return pending;
  }

  ChannelRecord& admit(Records& pending) {
    records_.splice(records_.end(), pending);
    ChannelRecord& record = records_.back();
    by_number_[record.number] = &record;
    return record;
  }

  void discard(int number) {
    by_number_[number] = nullptr;
    records_.remove_if([number](const ChannelRecord& record) { return record.number == number; });
  }

  Records::iterator begin() { return records_.begin(); }
  Records::iterator end() { return records_.end(); }

 private:
  static constexpr int kNumbers = 256;
  Records records_;
  std::array<ChannelRecord*, kNumbers> by_number_{};
};

}  // namespace xmsg
