#pragma once

#include <string>
#include <string_view>

namespace xmsg {

// Bytes of any value; short strings stay inline, so an item costs no allocation.
using ByteString = std::string;
using ByteView = std::string_view;

}  // namespace xmsg
