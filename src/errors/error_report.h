#pragma once

#include <string>

#include "errors/call_site.h"
#include "errors/error_code.h"

namespace xmsg {

// The bytes of the one-line report: CR LF, the message, the module name and
// the address of the failing call, CR LF.
std::string error_report(ErrorCode code, CallSite site);

}  // namespace xmsg
