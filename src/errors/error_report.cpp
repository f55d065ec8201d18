#include "errors/error_report.h"

#include <algorithm>
#include <cstring>

#include "errors/message_table.h"

namespace xmsg {
namespace {

constexpr std::string_view kModuleName = "XMSG    ";  // the blanks are part of it

void append_hex4(ReportLine& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.append(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

// The longest message and the fixed parts fit; nothing is ever cut.
void ReportLine::append(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), bytes_.size() - size_);
  std::memcpy(bytes_.data() + size_, bytes.data(), n);
  size_ += n;
}

ReportLine error_report(ErrorCode code, CallSite site) {
  ReportLine report;
  report.append("\r\n");
  report.append(message_text(code));
  report.append(" in ");
  report.append("module ");
  report.append(kModuleName);
  report.append(" at address ");
  append_hex4(report, site.code);
  report.append(':');
  append_hex4(report, site.place);
  report.append("\r\n");
  return report;
}

}  // namespace xmsg
