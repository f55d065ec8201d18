#include "errors/error_report.h"

#include "errors/message_table.h"

namespace xmsg {
namespace {

constexpr std::string_view kModuleName = "XMSG    ";  // the blanks are part of it

void append_hex4(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string error_report(ErrorCode code, CallSite site) {
  std::string report = "\r\n";
  report += message_text(code);
  report += " in ";
  report += "module ";
  report += kModuleName;
  report += " at address ";
  append_hex4(report, site.code);
  report += ':';
  append_hex4(report, site.place);
  report += "\r\n";
  return report;
}

}  // namespace xmsg
