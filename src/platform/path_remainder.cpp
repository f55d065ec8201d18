#include "platform/path_remainder.h"

#include <cerrno>
#include <cstring>

namespace xmsg::path_walk {

namespace {

// The targets of the links being followed, one for each that is not yet
// walked to its end: each may be as long as Linux allows, and they add up
// without a limit of their own, as in the kernel. Static, so that a walk
// allocates nothing and a short one touches none of it.
std::array<std::array<char, PATH_MAX>, kMaxLinks> link_targets;

}  // namespace

char* Remainder::target_buffer() const {
  return link_targets[depth_ - 1].data();
}

void Remainder::push_target(std::size_t length) {
  pieces_[depth_] = {link_targets[depth_ - 1].data(), 0, length};
  ++depth_;
}

bool Remainder::start(const std::string& name) {
  if (name.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  pieces_[0] = {name.c_str(), 0, name.size()};
  depth_ = 1;
  return true;
}

bool Remainder::take(Component& out) {
  out.from_root = false;
  Piece* top = &pieces_[depth_ - 1];
  for (;;) {
    if (top->fresh && !top->empty() && top->text[top->begin] == '/') out.from_root = true;
    top->fresh = false;
    top->skip_slashes();
    if (!top->empty() || depth_ == 1) break;
    top = &pieces_[--depth_ - 1];
  }
  if (top->empty()) {
    out.name = {'.', '\0'};
    out.last = out.directory_expected = true;
    return true;
  }
  std::size_t stop = top->begin;
  while (stop < top->end && top->text[stop] != '/') ++stop;
  const std::size_t length = stop - top->begin;
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out.name.data(), top->text + top->begin, length);
  out.name[length] = '\0';
  top->begin = stop;
  describe_what_follows(out);
  return true;
}

void Remainder::describe_what_follows(Component& out) const {
  out.last = true;
  out.directory_expected = false;
  for (std::size_t i = depth_; i-- > 0;) {
    if (!pieces_[i].only_slashes_left()) {
      out.last = out.directory_expected = false;
      return;
    }
    if (!pieces_[i].empty()) out.directory_expected = true;
  }
}

}  // namespace xmsg::path_walk
