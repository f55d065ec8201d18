#pragma once

#include "platform/platform.h"

namespace xmsg::linux_errno {

// The requests whose failures are told apart.
enum class Request : std::uint8_t { Open, Create, Seek, Read, Write, Cut, Close, Console };

// Translates the errno of a failed request into the terms the channel rules
// use. All knowledge of Linux error numbers lives here.
Outcome outcome_of(Request request, int error);

// A write refused for lack of room counts as a short write, not a refusal.
bool means_no_room(int error);

}  // namespace xmsg::linux_errno
