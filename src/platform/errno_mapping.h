#pragma once

#include <string_view>

#include "platform/platform.h"

namespace xmsg::linux_errno {

// The requests whose failures are told apart.
enum class Request : std::uint8_t { Open, Create, Seek, Read, Write, Cut, Close, Console };

// Translates the errno of a failed request into the terms the channel rules
// use. Every such translation lives here. The rest of the layer knows error
// numbers only where it does the kernel's own work and answers in its
// numbers (path_walk), and where an errno is no answer at all: EINTR, on
// which a request is made again, and EAGAIN on a standard handle left
// non-blocking, on which it is waited for.
Outcome outcome_of(Request request, int error);

// A failed open, where the number alone does not tell: ENOENT means path
// not found when the current directory itself is gone, and ENXIO from a
// FIFO with no reader is a file that cannot be written. The looks are asked
// for only where they can change the answer.
struct OpenLooks {
  bool directory_gone = false;
  bool fifo = false;
};
bool asks_directory_look(int error);
bool asks_fifo_look(int error);
Outcome outcome_of_open(int error, const OpenLooks& looks);

// A write refused for lack of room counts as a short write, not a refusal.
bool means_no_room(int error);

// The system's own words for an error, as Unix utilities tell it; empty for
// no error (0).
std::string_view reason_of(int error);

}  // namespace xmsg::linux_errno
