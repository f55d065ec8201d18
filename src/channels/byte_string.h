#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace xmsg {

using ByteView = std::string_view;

// A counted string of bytes of any value. Items of the run are 0 to 3 bytes:
// those live inside the object, so making, filling and comparing them costs
// no allocation and only a few instructions.
class ByteString {
 public:
  ByteString() = default;
  ByteString(const char* bytes, std::size_t count) { assign(bytes, count); }
  explicit ByteString(ByteView bytes) : ByteString(bytes.data(), bytes.size()) {}
  ByteString(const ByteString& other) : ByteString(other.data(), other.size()) {}
  ByteString(ByteString&& other) noexcept = default;
  ByteString& operator=(const ByteString& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  ByteString& operator=(ByteString&& other) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return heap_ ? heap_.get() : inline_; }
  char* data() { return heap_ ? heap_.get() : inline_; }
  char front() const { return data()[0]; }
  operator ByteView() const { return {data(), size_}; }

  void clear() {
    heap_.reset();
    size_ = 0;
  }

  void assign(const char* bytes, std::size_t count) {
    if (count <= kInline) {
      heap_.reset();
      std::memcpy(inline_, bytes, count);
    } else {
      std::memcpy(make_heap(count), bytes, count);
    }
    size_ = count;
  }

  void append(const char* bytes, std::size_t count) {
    const std::size_t total = size_ + count;
    if (total > kInline && !heap_) move_to_heap(total);
    std::memcpy(data() + size_, bytes, count);
    size_ = total;
  }

  // Makes room for `count` bytes for the caller to fill; the content is unset.
  void resize_for_overwrite(std::size_t count);
  // Keeps only the first `count` bytes.
  void shrink_to(std::size_t count);

 private:
  static constexpr std::size_t kInline = 15;

  char* make_heap(std::size_t count);
  void move_to_heap(std::size_t count);

  // Up to kInline bytes live inside; more live on the heap, and only then is
  // heap_ set.
  std::size_t size_ = 0;
  char inline_[kInline]{};
  std::unique_ptr<char[]> heap_;
};

}  // namespace xmsg
