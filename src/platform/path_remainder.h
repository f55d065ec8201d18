#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <string>

namespace xmsg::path_walk {

// How many links one walk follows at most, as Linux.
inline constexpr int kMaxLinks = 40;

// One piece of the name still to be walked: the name itself, or a link's
// target, put in front of what was left of the piece that held the link.
struct Piece {
  const char* text = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool fresh = true;  // nothing taken from it yet

  bool empty() const { return begin == end; }
  bool only_slashes_left() const {
    for (std::size_t i = begin; i < end; ++i) {
      if (text[i] != '/') return false;
    }
    return true;
  }
  void skip_slashes() {
    while (begin < end && text[begin] == '/') ++begin;
  }
};

struct Component {
  std::array<char, NAME_MAX + 1> name{};
  bool last = true;                 // nothing but slashes follows it
  bool from_root = false;           // the walk goes back to the root first
  bool directory_expected = false;  // a last component with a slash after it
};

// The part of the name still to be walked: the name, and the targets of
// the links followed on the way that are not yet walked to their end.
class Remainder {
 public:
  // False with errno when the name is too long.
  bool start(const std::string& name);

  // Where the next link's target is read to, PATH_MAX bytes.
  char* target_buffer() const;
  // The target read there, `length` bytes, is walked next.
  void push_target(std::size_t length);

  // The next component; false when it is too long. Where no component is
  // left (a name or a target that is a root alone) it is ".".
  bool take(Component& out);

 private:
  void describe_what_follows(Component& out) const;

  std::array<Piece, kMaxLinks + 1> pieces_{};
  std::size_t depth_ = 0;
};

}  // namespace xmsg::path_walk
