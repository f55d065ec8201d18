#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "errors/call_site.h"
#include "errors/error_code.h"

namespace xmsg {

// The bytes of a report, held in place: making a report allocates nothing, so
// it can be made when memory has run out.
class ReportLine {
 public:
  void append(std::string_view bytes);
  void append(char byte) { append(std::string_view(&byte, 1)); }
  operator std::string_view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, 96> bytes_{};
  std::size_t size_ = 0;
};

// The bytes of the one-line report: CR LF, the message, the module name and
// the address of the failing call, CR LF.
ReportLine error_report(ErrorCode code, CallSite site);

}  // namespace xmsg
